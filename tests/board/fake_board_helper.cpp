// A dependency of the tests' board codec library, placed beside it and found there only.
extern "C" __attribute__((visibility("default"))) int zel_board_helper_value() { return 0x5A17; }
