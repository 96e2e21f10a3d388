/* Edge coverage for AFL++ from g++'s -fsanitize-coverage=trace-pc.
 *
 * g++ calls __sanitizer_cov_trace_pc() at the start of every basic block.
 * AFL++'s compiler runtime (afl-compiler-rt.o: the shared coverage map, the
 * fork server and persistent mode) expects its own instrumentation to bump a
 * byte of the map per edge; this function does the same from the caller's
 * address: the map index is the hash of the current block xor half the hash
 * of the previous one, as AFL's classic instrumentation does. Addresses are
 * stable within a run because every input runs in the fork server's layout.
 *
 * Neither instrumented for coverage (it would call itself) nor checked by the
 * address sanitizer (it runs millions of times per second and only ever
 * touches the map). */
#include <stdint.h>

extern uint8_t* __afl_area_ptr;

#define KESU_MAP_MASK 0xFFFFu

static __thread uintptr_t previous;

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc(void) {
  uintptr_t current = (uintptr_t)__builtin_return_address(0);
  current = ((current >> 4) ^ (current << 8)) & KESU_MAP_MASK;
  __afl_area_ptr[current ^ previous]++;
  previous = current >> 1;
}
