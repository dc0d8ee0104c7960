// The MQTT client prototype on Eclipse Paho C, asynchronous API (Debian: libpaho-mqtt-dev),
// the other of the two tried for quorv-edge: the same steps as mosq.c.
//
//   cc -O2 paho.c -o paho -lpaho-mqtt3as
//   ./paho - PORT [CA|-] [COUNT]
#include "common.h"
#include <MQTTAsync.h>
#include <unistd.h>
// Paho runs the callbacks on its own thread while main polls these counters; connected and failed
// are separate so that the wait for the connection ends on either outcome.
static volatile int connected = 0, failed = 0, delivered = 0;
static void ok(void *c, MQTTAsync_successData *r) { (void)c; (void)r; connected = 1; }
static void fail(void *c, MQTTAsync_failureData *r) { (void)c; failed = 1; printf("connect failed: %d %s\n", r ? r->code : 0, r && r->message ? r->message : ""); }
// At QoS 0 the broker acknowledges nothing, so this counts messages handed to the network, not
// messages the broker has received.
static void sent(void *c, MQTTAsync_successData *r) { (void)c; (void)r; __sync_fetch_and_add(&delivered, 1); }
int main(int argc, char **argv) {
  const char *ca = argc > 3 && strcmp(argv[3], "-") ? argv[3] : NULL; int count = argc > 4 ? atoi(argv[4]) : 1000;
  long rss0 = status_kb("VmRSS:");
  char uri[128]; snprintf(uri, sizeof uri, "%s://127.0.0.1:%s", ca ? "ssl" : "tcp", argv[2]);
  MQTTAsync c; MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer; co.sendWhileDisconnected = 0;
  MQTTAsync_createWithOptions(&c, uri, "proto-paho", MQTTCLIENT_PERSISTENCE_NONE, NULL, &co);
  MQTTAsync_connectOptions o = MQTTAsync_connectOptions_initializer; o.cleansession = 1; o.keepAliveInterval = 10;
  MQTTAsync_willOptions w = MQTTAsync_willOptions_initializer; w.topicName = "spBv1.0/G/NDEATH/E"; w.message = "dead"; w.qos = 1; o.will = &w;
  MQTTAsync_SSLOptions s = MQTTAsync_SSLOptions_initializer; if (ca) { s.trustStore = ca; s.enableServerCertAuth = 1; s.verify = 1; o.ssl = &s; }
  o.onSuccess = ok; o.onFailure = fail;
  double t0 = now_ms();
  MQTTAsync_connect(c, &o);
  while (!connected && !failed) usleep(1000);
  if (failed) return 2;
  double t1 = now_ms();
  char payload[200]; memset(payload, 'x', sizeof payload);
  MQTTAsync_responseOptions r = MQTTAsync_responseOptions_initializer; r.onSuccess = sent;
  // A full buffer is back-pressure: the same message is tried again after 100 us, so the publish
  // time includes waiting for the queue to drain.
  for (int i = 0; i < count; i++) { int rc; while ((rc = MQTTAsync_send(c, "spBv1.0/G/DDATA/E/D", sizeof payload, payload, 0, 0, &r)) == MQTTASYNC_MAX_BUFFERED_MESSAGES) usleep(100); }
  while (delivered < count) usleep(1000);
  // Read only once delivered has reached count, so t2 - t1 covers the sends completing, not just
  // their queueing.
  double t2 = now_ms();
  printf("paho async: connected in %.1f ms, %d publishes in %.1f ms, RSS %ld->%ld kB, HWM %ld kB\n", t1 - t0, count, t2 - t1, rss0, status_kb("VmRSS:"), status_kb("VmHWM:"));
  // The disconnect is only started by this call; the 100 ms pause gives it time to go out before
  // the client is destroyed.
  MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer; MQTTAsync_disconnect(c, &d); usleep(100000); MQTTAsync_destroy(&c);
}
