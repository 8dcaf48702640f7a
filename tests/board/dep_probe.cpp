// A library whose one dependency lies in its own folder and nowhere the system looks.
extern "C" int zel_dep_probe_helper_value();
extern "C" __attribute__((visibility("default"))) int zel_dep_probe_value() { return zel_dep_probe_helper_value() + 1; }
