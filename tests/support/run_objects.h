// The named objects of a test run. Every named mutex that the library opens, and its copy counter,
// get a name of the run's own, so that a test never holds the user's real lock or copy mutex
// (which would stall the user's own Lock for the length of the test), and two runs of the suite
// at once never meet. The run is one test program's process; the helpers it starts join it.
//
// The names are installed as overrides of the platform table: open_mutex and mutex_place prefix
// every name with "Tandrel Test Run <token> ", and the counter entries use an object of the run
// named from the token. The token reaches the helpers in TANDREL_TEST_OBJECTS, which only test
// code reads; the library never does. The product's `tandrel` keeps the real names, and so does a
// helper started without the variable (by another user through `env -i`, say): a test that needs
// the tool to meet a mutex that a helper holds starts that helper without it.
#ifndef TANDREL_TESTS_SUPPORT_RUN_OBJECTS_H
#define TANDREL_TESTS_SUPPORT_RUN_OBJECTS_H

#include "platform/platform.h"

namespace tandrel::test {

// The variable through which a run's processes learn its token.
constexpr const char* kRunObjectsVariable = "TANDREL_TEST_OBJECTS";

// Starts a run of this process's own under a new token, which the programs it starts inherit, and
// installs its names. At the end of the process the run's objects are removed (on POSIX, its
// mutex files and its counter; Windows removes a named object with its last handle).
void own_run_objects();

// Finds where the back end keeps the run's mutexes, for their removal at the end of the process:
// called while the program runs (a test program's environment does it before its first test), so
// that the mutexes that only the run's helpers opened are found too. The owner's own first open
// of a mutex does it as well.
void note_run_place();

// Removes the run's objects at once when this process owns the run: for a process that ends
// without its exit handlers (_Exit), as a crash would.
void end_run_objects();

// Joins the run whose token this process inherited and installs its names; without one, the real
// names stay. Nothing is removed at its end: the run belongs to the process that started it. A
// token of the other back end's run (a Linux helper of a Windows test) makes a run of its own.
void join_run_objects();

// The run's token; "" without a run.
const char* run_token();

// The table's entries as the run installed them: the back end's own, with the run's names. A test
// seam that stands in front of an entry calls these, never defaults(), to keep the run's names.
const platform::Table& run_table();

} // namespace tandrel::test

#endif
