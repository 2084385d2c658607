// Makes the test program that links this a run of its own (run_objects.h) before anything of it
// runs, its tests and their fixtures included.
#include "tests/support/run_objects.h"

namespace {

struct OwnRun {
    OwnRun() { tandrel::test::own_run_objects(); }
} g_own_run;

} // namespace
