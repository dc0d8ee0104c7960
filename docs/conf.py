# Sphinx configuration of the QuorvLib documentation. The docs target of the build runs
# sphinx-build on a copy of this folder into which the reference pages were generated
# (docs/gen_reference.py, docs/gen_dotnet.py) and the examples copied, so every page is built
# offline from the tree. The reference of the Python package is autodoc's, from the docstrings
# of the package as it imports with the library of the build (the docs target sets PYTHONPATH,
# QUORV_LIBRARY and QUORV_EXPORTS_JSON).
project = "QuorvLib"
author = "QuorvLib developers"
copyright = "QuorvLib developers"
extensions = ["sphinx.ext.autodoc"]
templates_path = []
exclude_patterns = ["_build"]
html_theme = "alabaster"
# The text column takes the window's width (up to the reading width of _static/quorv.css).
html_theme_options = {"page_width": "auto", "sidebar_width": "220px"}
html_static_path = ["_static"]
html_css_files = ["quorv.css"]
html_title = "QuorvLib documentation"
highlight_language = "none"
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
# The types of the signatures by their full names (quorv.line.Line), which name one class each.
autodoc_typehints_format = "fully-qualified"
# Everything is local: no intersphinx, no remote images.
# A type named as quorv names it at run time ("Line" in quorv.drive) has a target in quorv, in
# quorv.line and in quorv.aio; the first, quorv.Line, is the one meant.
suppress_warnings = ["ref.python"]
