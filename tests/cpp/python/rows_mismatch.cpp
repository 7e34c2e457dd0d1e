// Built only by the test that expects a row whose kinds disagree with its body
// to stop the build; with ROWS_AGREE the same row must build.
#include "python/rows.hpp"

namespace rir::py {

Outcome probe_body(Client&, std::string, std::int64_t) { return Ref::borrow(Py_None); }

#ifdef ROWS_AGREE
constexpr MethodRow kProbe = method<&probe_body>("probe", "", HoldKind::shared, {text("a"), integer("b")});
#else
constexpr MethodRow kProbe = method<&probe_body>("probe", "", HoldKind::shared, {text("a"), text("b")});
#endif

const MethodRow* probe_row() { return &kProbe; }

}  // namespace rir::py
