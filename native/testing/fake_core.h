/* The scriptable fake core: a library with the core's C interface that
 * replies with exactly the bytes a test scripts. Tests (and the bridge's, the
 * services' and the screens' tests) load it through the bridge and reach these
 * control functions with dlsym on the same library (FakeCoreControl below).
 *
 * Without a script, a call gets the reply 00 (success with an empty body).
 * A script is a list of messages for the next call of one operation, each sent
 * to the call's reply port or to its item port (streaming calls), in order,
 * during core_dispatch. A script with no messages holds the call: the test
 * replies later with fake_core_post on the recorded ports. */
#ifndef TAVRO_FAKE_CORE_H
#define TAVRO_FAKE_CORE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { FAKE_TO_REPLY = 0, FAKE_TO_ITEMS = 1 };

/* Forgets scripts, recorded calls and counters. */
void fake_core_reset(void);
/* Starts a new script for the next call of func_id (scripts queue per id). */
void fake_core_script(int32_t func_id);
/* Adds a message to the newest script of func_id. */
void fake_core_script_message(int32_t func_id, int32_t target, const uint8_t *data, uint32_t len);
/* Posts bytes to any port now; returns what the host's post function said. */
bool fake_core_post(int64_t port, const uint8_t *data, uint32_t len);

/* Recorded calls of core_dispatch, oldest first. */
int32_t fake_core_call_count(void);
int32_t fake_core_call_func(int32_t index);
int64_t fake_core_call_port(int32_t index);
/* The item port of a streaming call (the sink argument), or -1. */
int64_t fake_core_call_item_port(int32_t index);
int32_t fake_core_call_vec_len(int32_t index);
/* Copies up to cap argument bytes; returns the data length. */
int32_t fake_core_call_args(int32_t index, uint8_t *out, int32_t cap);

/* How often each entry point was called, by name ("core_vec_new", …). */
int32_t fake_core_entry_count(const char *entry);
/* The content hash this fake reports (the real table's unless built skewed). */
int32_t fake_core_reported_hash(void);

#ifdef __cplusplus
}
#endif

#endif /* TAVRO_FAKE_CORE_H */
