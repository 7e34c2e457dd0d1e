#include <windows.h>

#include "local/platform/host.hpp"
#include "protocol/windows/wide.hpp"

namespace rir {

Result<std::string> os_host_name() {
  // The machine's own DNS name, not a cluster's virtual one.
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size))
    return fail(win::error_text(::GetLastError()));
  name.resize(size);
  return win::narrow(name);
}

}  // namespace rir
