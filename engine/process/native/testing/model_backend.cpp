// The backend of the module tests that run beside the pump: the model world.

#include "engine/process/native/testing/pump_main.h"
#include "os/model/world.h"

void install_test_backend() { os::model::test_world(); }
