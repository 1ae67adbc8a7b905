// Replaced by the core's entry points.
extern "C" int tavro_native_placeholder() { return 0; }
