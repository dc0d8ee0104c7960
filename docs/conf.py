# Sphinx configuration of the QuorvLib documentation. The docs target of the build runs
# sphinx-build on a copy of this folder into which the reference pages were generated
# (docs/gen_reference.py) and the examples copied, so every page is built offline from the tree.
project = "QuorvLib"
author = "QuorvLib developers"
copyright = "QuorvLib developers"
extensions = []
templates_path = []
exclude_patterns = ["_build"]
html_theme = "alabaster"
html_static_path = []
html_title = "QuorvLib documentation"
highlight_language = "none"
# Everything is local: no intersphinx, no remote images.
