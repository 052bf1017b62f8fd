// Forced in ahead of a program's own sources for the break table test: every call the program
// makes into the text I/O layer is counted when the statement holding it has ended, and the
// test's hook acts at that moment. Each operation of the layer's list gets a stand-in of the
// same name in the programs' namespaces, which hides the layer's own from their calls; its
// probe is a default argument, a temporary of the calling statement.
#pragma once

#include <functional>

#include "textio/operations.h"

namespace testing_support {

// Called each time the statement holding one more layer call has ended.
extern std::function<void()> afterLayerCall;

// Lives to the end of the full expression that holds the call; not counted while a run's end
// unwinds it.
struct LayerCallProbe {
  ~LayerCallProbe();
};

}  // namespace testing_support

#define QP_PROBED_PARAMETERS(...) \
  (__VA_ARGS__ __VA_OPT__(, ) const ::testing_support::LayerCallProbe& = {})
#define QP_PROBED_OPERATION(result, name, parameters, arguments) \
  result inline name QP_PROBED_PARAMETERS parameters {           \
    return ::textio::name arguments;                             \
  }

namespace quadrix {
using ::textio::Text;
QP_TEXTIO_OPERATIONS(QP_PROBED_OPERATION)
}  // namespace quadrix
namespace pagora {
using ::textio::Text;
QP_TEXTIO_OPERATIONS(QP_PROBED_OPERATION)
}  // namespace pagora
