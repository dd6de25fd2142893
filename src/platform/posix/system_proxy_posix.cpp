#include "platform/http/http_proxy.h"

namespace corva::http {

// The host build has no system proxy settings of the kind Windows keeps: it connects
// directly.
TProxySettings SystemProxySettings() { return {}; }

}  // namespace corva::http
