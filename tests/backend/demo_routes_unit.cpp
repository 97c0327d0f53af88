// The demo provider's routes, built into this test program so that the device call can be
// tried against them in-process (no separate binary to locate or start).
#include "../../tools/demo_provider/demo_catalog.cpp"
