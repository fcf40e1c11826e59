// Sanitizer settings for the programs that load GLib and GStreamer. GLib allocates a table in
// its library constructor and never frees it; LeakSanitizer reports that as a leak. Its stack
// only shows where it came from (_dl_init) when malloc stacks are unwound the slow way, since
// GLib is built without frame pointers; the narrow suppression below then keeps every other
// GLib allocation, ours included, under leak checking.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
