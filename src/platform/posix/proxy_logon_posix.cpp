// The host build has no system logon or credential store: a proxy that asks for
// credentials fails the download there.

#include "platform/http/proxy_logon.h"

namespace corva::http {

std::unique_ptr<TProxyLogon> SystemProxyLogon(TProxyPrompt) { return nullptr; }

}  // namespace corva::http
