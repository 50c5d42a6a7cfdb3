#pragma once
// For test binaries built with the pumping main (kestara_add_test ... MAIN_THREAD).

// Defined by the test binary: installs the operating-system backend the pump waits on, before
// any test runs.
void install_test_backend();
