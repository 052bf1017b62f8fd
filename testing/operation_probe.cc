#include "testing/operation_probe.h"

#include <exception>

namespace testing_support {

std::function<void()> afterLayerCall;

LayerCallProbe::~LayerCallProbe() {
  if (std::uncaught_exceptions() == 0 && afterLayerCall) afterLayerCall();
}

// The layer's definition of each listed operation: a name left in the list that the layer no
// longer defines fails the link of every test that probes.
#define QP_OPERATION_ADDRESS(result, name, parameters, arguments) \
  reinterpret_cast<void (*)()>(&::textio::name),
extern void (*const listedOperations[])();
void (*const listedOperations[])() = {QP_TEXTIO_OPERATIONS(QP_OPERATION_ADDRESS)};

}  // namespace testing_support
