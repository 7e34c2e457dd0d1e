// The class YX: its object, its holds, and the method rows behind its table.
#pragma once

#include "python/args.hpp"
#include "python/guard.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace rir::py {

// The five texts a client object owns.
struct Client {
  std::string port;  // server address, host:port
  std::string user;
  std::string workspace;
  std::string password;
  std::string uid;  // login ticket, "" when none is known
};

struct YxObject {
  PyObject_HEAD
  Client client;
  // 0 free, n > 0 shared holds, -1 one exclusive hold.
  std::int64_t holds;
};

enum class HoldKind : std::uint8_t { shared, exclusive };

// A taken hold, given back on destruction.
class Hold {
 public:
  static PyResult<Hold> take(YxObject* obj, HoldKind kind);
  Hold(Hold&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  Hold& operator=(Hold&&) = delete;
  ~Hold();

 private:
  explicit Hold(YxObject* obj) : obj_(obj) {}
  YxObject* obj_;
};

// The class object; created by create_yx_type at module initialisation.
PyTypeObject* yx_type();
PyResult<PyTypeObject*> create_yx_type();

// `self` as a YX, or TypeError naming what was called.
PyResult<YxObject*> receiver(PyObject* self, const char* what);

// A new YX object that owns the given texts.
Outcome new_yx(Client client);

}  // namespace rir::py
