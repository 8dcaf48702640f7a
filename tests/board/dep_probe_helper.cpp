// The dependency of the module loader's probe library, found only beside it.
extern "C" __attribute__((visibility("default"))) int zel_dep_probe_helper_value() { return 41; }
