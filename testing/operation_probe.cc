/*
 * Calls the test's hook when a probe is destroyed, unless an exception is unwinding.
 */
#include "testing/operation_probe.h"

#include <exception>

namespace testing_support {

std::function<void()> afterLayerCall;

LayerCallProbe::~LayerCallProbe() {
  if (std::uncaught_exceptions() == 0 && afterLayerCall) afterLayerCall();
}

}  // namespace testing_support
