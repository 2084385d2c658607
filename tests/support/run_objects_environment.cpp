// Before the first test of a test program, where its run keeps its mutexes (run_objects.h): those
// that only its helpers open are removed at its end too.
#include <gtest/gtest.h>

#include "tests/support/run_objects.h"

namespace {

class RunPlace : public ::testing::Environment {
public:
    void SetUp() override { tandrel::test::note_run_place(); }
};

::testing::Environment* const g_run_place = ::testing::AddGlobalTestEnvironment(new RunPlace);

} // namespace
