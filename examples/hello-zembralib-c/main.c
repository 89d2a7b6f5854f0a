/*
 * hello-zembralib-c: a headless game in C on the studio's library, through
 * its C interface. It starts the library under its own name, waits for the
 * remote settings while pumping the library from its own loop, reads two
 * settings by name, records a few events and quits with the final flush.
 *
 * Endpoints come from HELLO_ZEMBRALIB_C_CONFIG_URL, HELLO_ZEMBRALIB_C_LOGGING_URL
 * and HELLO_ZEMBRALIB_C_GEO_URL (unset or empty: that service is off); the data
 * folder is $HELLO_ZEMBRALIB_C_DATA_DIR, else ~/.local/share/hello-zembralib-c.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <zembralib/zembralib.h>

/* The shipped settings: every setting the game reads, with its value. */
static const char* const kDefaults =
    "{\"_version\": \"1.0.0\", \"trelvo_dev_key\": \"\", \"ios_app_id\": \"\","
    " \"session_inactivity_timeout_sec\": 1800,"
    " \"greeting\": \"Hello from the shipped settings\", \"rounds\": 3}";

static double Seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void Frame(void) {
  const struct timespec frame = {0, 1000000L}; /* a real game draws here */
  zembra_pump();
  nanosleep(&frame, NULL);
}

int main(void) {
  zembra_settings settings;
  zembra_settings_init(&settings);
  settings.name = "Hello Zembralib C";
  settings.version = "1.0.0";
  settings.default_document = kDefaults;
  settings.config_endpoint = getenv("HELLO_ZEMBRALIB_C_CONFIG_URL");
  settings.logging_endpoint = getenv("HELLO_ZEMBRALIB_C_LOGGING_URL");
  settings.geo_endpoint = getenv("HELLO_ZEMBRALIB_C_GEO_URL");
  if (zembra_start(&settings) != ZEMBRA_OK) {
    fprintf(stderr, "hello-zembralib-c: %s\n", zembra_last_error());
    return 1;
  }

  /* Frames until the remote settings are known (or given up on: the
   * shipped and stored ones stay), at most 10 s. */
  const double deadline = Seconds() + 10.0;
  while (!zembra_config_ready() && Seconds() < deadline) Frame();

  char greeting[256];
  double rounds = 0;
  if (zembra_config_text("greeting", greeting, sizeof greeting, NULL) != ZEMBRA_OK ||
      zembra_config_number("rounds", &rounds) != ZEMBRA_OK) {
    fprintf(stderr, "hello-zembralib-c: %s\n", zembra_last_error());
    zembra_shutdown();
    return 1;
  }
  printf("%s (%d rounds)\n", greeting, (int)rounds);
  fflush(stdout);

  for (int round = 1; round <= (int)rounds; ++round) {
    char data[64];
    snprintf(data, sizeof data, "{\"level_num\": %d}", round);
    zembra_track("info", "level.start", data);
    for (int frame = 0; frame < 30; ++frame) Frame();
    snprintf(data, sizeof data, "{\"level_num\": %d, \"score\": %d}", round, round * 10);
    zembra_track("info", "level.lost", data);
  }
  /* Text that is not JSON is refused, with one line in the log. */
  if (zembra_track("info", "hello.broken", "{\"rounds\": ") != ZEMBRA_ERROR_JSON) return 1;
  zembra_track("info", "hello.greeted", NULL);

  /* The run's last beacons and the final flush, then the library goes. */
  const int quit = zembra_quit();
  zembra_shutdown();
  return quit == ZEMBRA_OK ? 0 : 1;
}
