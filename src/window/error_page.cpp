#include "window/error_page.h"

#include <windows.h>
#include <shellapi.h>

namespace corva {

std::string DefaultErrorUrl() { return std::string("http://") + CORVA_ERROR_PAGE_HOST + ":88/downloadComplete"; }

void OpenErrorPage(const TSettings& settings) {
  std::string url = settings.GetConfigValue(setting::kErrorUrl);
  if (url.empty()) url = DefaultErrorUrl();
  // Passed unchanged; the browser is not waited for and a failure is not reported.
  ::ShellExecuteA(nullptr, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace corva
