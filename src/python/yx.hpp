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

// How the interpreter calls a method.
enum class Call : std::uint8_t {
  static_noargs,  // on the class or an object; no receiver
  noargs,         // the interpreter refuses any argument
  fast,           // fast call with keywords, parsed by the row's ArgDescriptor
};

// The body a row runs once its receiver, hold and arguments stand: the
// client's fields (null for a static method) and the converted arguments.
using Body = Outcome (*)(Client* client, const Args& args);

// One method: its table entry and its argument descriptor in one row.
struct MethodRow {
  const char* name;
  const char* description;  // the docstring after the text signature
  Call call;
  HoldKind hold;
  std::array<Param, kMaxParams> params;
  std::size_t required;
  Body body;
  const char* signature = nullptr;  // a text signature other than the one the parameters give
};

// The text signature, "\n--\n\n" and the description.
std::string method_doc(const char* owner, const MethodRow& row);
ArgDescriptor arg_descriptor(const char* owner, const MethodRow& row);

}  // namespace rir::py
