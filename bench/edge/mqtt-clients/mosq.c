// The MQTT client prototype on libmosquitto (Debian: libmosquitto-dev), one of the two tried
// for quorv-edge (docs/howto/plant-scada.rst, "Choices, and their figures"): connect with a
// will (TLS with the CA given), COUNT QoS 0 publishes of 200 bytes, then the time taken and the
// resident memory.
//
//   cc -O2 mosq.c -o mosq -lmosquitto
//   ./mosq - PORT [CA|-] [COUNT]      against a mosquitto on 127.0.0.1:PORT
#include "common.h"
#include <mosquitto.h>
#include <unistd.h>
static volatile int connected = -1, published = 0;
static void on_connect(struct mosquitto *m, void *u, int rc) { (void)m; (void)u; connected = rc; }
static void on_publish(struct mosquitto *m, void *u, int mid) { (void)m; (void)u; (void)mid; published++; }
int main(int argc, char **argv) {
  const char *ca = argc > 3 && strcmp(argv[3], "-") ? argv[3] : NULL; int count = argc > 4 ? atoi(argv[4]) : 1000;
  long rss0 = status_kb("VmRSS:");
  mosquitto_lib_init();
  struct mosquitto *m = mosquitto_new("proto-mosq", true, NULL);
  mosquitto_connect_callback_set(m, on_connect); mosquitto_publish_callback_set(m, on_publish);
  mosquitto_will_set(m, "spBv1.0/G/NDEATH/E", 4, "dead", 1, false);
  if (ca) { if (mosquitto_tls_set(m, ca, NULL, NULL, NULL, NULL)) { puts("tls_set failed"); return 1; } }
  double t0 = now_ms();
  int rc = mosquitto_connect(m, "127.0.0.1", atoi(argv[2]), 10);
  if (rc) { printf("connect: %s\n", mosquitto_strerror(rc)); return 1; }
  while (connected < 0) { rc = mosquitto_loop(m, 100, 1); if (rc) { printf("loop: %s (%s)\n", mosquitto_strerror(rc), rc == MOSQ_ERR_TLS ? "tls" : ""); return 2; } }
  double t1 = now_ms();
  char payload[200]; memset(payload, 'x', sizeof payload);
  for (int i = 0; i < count; i++) { mosquitto_publish(m, NULL, "spBv1.0/G/DDATA/E/D", sizeof payload, payload, 0, false); if (i % 64 == 0) mosquitto_loop(m, 0, 1); }
  while (published < count) mosquitto_loop(m, 100, 1);
  double t2 = now_ms();
  printf("mosquitto: connack %d in %.1f ms, %d publishes in %.1f ms, RSS %ld->%ld kB, HWM %ld kB\n", connected, t1 - t0, count, t2 - t1, rss0, status_kb("VmRSS:"), status_kb("VmHWM:"));
  mosquitto_disconnect(m); mosquitto_destroy(m); mosquitto_lib_cleanup();
}
