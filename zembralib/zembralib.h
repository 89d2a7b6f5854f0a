/*
 * Zembralib's C interface, for a game in C or in any language that calls C:
 * the remote configuration read by name, beacons as JSON text, sessions,
 * the player's consent. Link with -lzembralib (the shared library
 * libzembralib.so.0, which exports these functions only).
 *
 *   zembra_settings settings;
 *   zembra_settings_init(&settings);
 *   settings.name = "Hello C";
 *   settings.version = "1.0.0";
 *   settings.default_document = "{\"_version\":\"1.0.0\",\"rounds\":3, ...}";
 *   settings.config_endpoint = "https://config.example.com";
 *   settings.logging_endpoint = "https://telemetry.example.com";
 *   if (zembra_start(&settings) != ZEMBRA_OK) { puts(zembra_last_error()); return 1; }
 *   while (!zembra_config_ready()) zembra_pump();     (or a frame of the game per pump)
 *   double rounds = 0;
 *   zembra_config_number("rounds", &rounds);
 *   zembra_track("info", "level.start", "{\"level\":1}");
 *   ...
 *   zembra_quit();                                    the final flush, at most 5 s
 *   zembra_shutdown();
 *
 * Threads: every call is made on the thread that called zembra_start (the
 * library's main thread), except zembra_track, zembra_consent_granted and
 * zembra_last_error, which any thread may call. A call on the wrong thread
 * returns ZEMBRA_ERROR_THREAD. With the setting own_thread the library runs
 * on a thread of its own instead: no zembra_pump is needed, and any thread
 * may make every call (each waits for the library's thread to run it).
 *
 * Strings: the library never keeps a pointer the caller passed in beyond
 * the call. zembra_config_text copies into the caller's buffer.
 * zembra_last_error's text is owned by the library and stays valid until
 * the next zembra_* call on the same thread.
 */
#ifndef ZEMBRALIB_ZEMBRALIB_H
#define ZEMBRALIB_ZEMBRALIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What every call that can fail returns; zembra_last_error says more. */
enum {
  ZEMBRA_OK = 0,
  ZEMBRA_ERROR_ARGUMENT = 1,  /* a null or invalid argument (an unknown level, an empty event) */
  ZEMBRA_ERROR_STATE = 2,     /* not started, started twice, or after the quit */
  ZEMBRA_ERROR_THREAD = 3,    /* not on the thread that called zembra_start */
  ZEMBRA_ERROR_JSON = 4,      /* the text is not JSON (or is too large or too deep) */
  ZEMBRA_ERROR_NOT_FOUND = 5, /* no setting of that name */
  ZEMBRA_ERROR_TYPE = 6,      /* the setting is not of the type asked for */
  ZEMBRA_ERROR_TRUNCATED = 7, /* the buffer was too small: it holds the start of the text */
  ZEMBRA_ERROR_TIMEOUT = 8,   /* not everything was confirmed in the time given */
  ZEMBRA_ERROR_FAILED = 9     /* anything else; see zembra_last_error */
};

/*
 * The game's start-up settings. zembra_settings_init fills the defaults;
 * a null string is the default, an empty endpoint turns that service off.
 */
typedef struct zembra_settings {
  /* sizeof(zembra_settings), set by zembra_settings_init: later versions
   * add members at the end only. */
  size_t size;
  /* The game's name as players see it; the data folder is named after it
   * (lower case, "-" for spaces): ~/.local/share/<name>. Required. */
  const char* name;
  /* The game's version ("1.0.0"). Required. */
  const char* version;
  /* The prefix of the environment variables read ("HELLO_C_" gives
   * HELLO_C_DATA_DIR); default: made from the name. */
  const char* env_prefix;
  /* The path of the settings document on the configuration endpoint;
   * default "/<folder name>/config.json". */
  const char* config_path;
  /* The default settings document itself, as JSON text: every setting the
   * game reads, with its shipped value. Required. */
  const char* default_document;
  /* Base addresses ("https://config.example.com"); null or empty: off. */
  const char* config_endpoint;
  const char* logging_endpoint;
  const char* geo_endpoint;
  /* CA certificates (PEM) to verify https endpoints against; default: the
   * system's store. */
  const char* ca_file;
  /* The player's consent before they chose (1: granted, 0: nothing is
   * recorded, stored or sent until zembra_set_consent(1)). Default 1. */
  int consent_granted_by_default;
  /* 1: the library runs its work on a thread of its own (a game without a
   * loop); zembra_pump then does nothing. Default 0: the game pumps. */
  int own_thread;
} zembra_settings;

void zembra_settings_init(zembra_settings* settings);

/* Starts the library: the data folder, the settings resolved from the
 * default document and what the device keeps, the remote fetch started.
 * Once per process. */
int zembra_start(const zembra_settings* settings);

/* Runs the library's pending work on the main thread: one frame of its
 * engine (sessions, the remote configuration applied). Call it from the
 * game's loop. Returns 1 while the library runs, 0 after the quit. With
 * own_thread it only says so. */
int zembra_pump(void);

/* 1 once the remote configuration attempt has ended (the fetched values are
 * in effect, or the shipped and stored ones stay), else 0. */
int zembra_config_ready(void);

/* The value of the setting `name`. Text: a string as it is, a number or a
 * bool as JSON writes it, copied into `buffer` (NUL-terminated, at most
 * `size` bytes in all); `*length` (when not null) receives the whole text's
 * length without the NUL. */
int zembra_config_text(const char* name, char* buffer, size_t size, size_t* length);
int zembra_config_number(const char* name, double* value);
int zembra_config_bool(const char* name, int* value);

/* Records a beacon: `level` is "debug", "info", "warn" or "error";
 * `json_text` its data as JSON text (an object, usually), or null for none.
 * Text that is not JSON is refused (ZEMBRA_ERROR_JSON) with one line in the
 * log. Nothing is recorded while consent is not granted (ZEMBRA_OK all the
 * same). Any thread. */
int zembra_track(const char* level, const char* event, const char* json_text);

/* The application's lifecycle, which sessions follow. */
int zembra_pause(int paused);
int zembra_focus(int focused);

/* The player's consent: stored, and holds across runs. Withdrawing (0)
 * deletes what the library keeps on the device; a later grant starts as a
 * new installation. */
int zembra_set_consent(int granted);
int zembra_consent_granted(void); /* any thread */
/* Deletes what the library keeps on the device (the choice stays). */
int zembra_delete_local_data(void);

/* Posts what is recorded and waits for the answer, at most timeout_ms,
 * pumping meanwhile. ZEMBRA_ERROR_TIMEOUT when beacons still wait. */
int zembra_flush(int timeout_ms);

/* Ends the run: its last beacons ("app.close") and the final flush, which
 * waits for at most 5 s. What is not confirmed stays on the device for the
 * next start. */
int zembra_quit(void);

/* Releases the library (after zembra_quit, or it quits first). */
void zembra_shutdown(void);

/* The last failure's message on this thread ("" when none). */
const char* zembra_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEMBRALIB_ZEMBRALIB_H */
