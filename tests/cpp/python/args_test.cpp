// The argument engine driven directly under an embedded interpreter, so that
// every kind is covered before the methods that take it are registered.
#include "python/args.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace rir::py {
namespace {

// Objects the cases are built from.
constexpr const char* kHelpers = R"(
import sys

class Text(str):
    pass

class Index:
    def __index__(self):
        return 7

class Seq:
    """A sequence over `items` whose length is only what `length` says."""
    def __init__(self, items, length=None):
        self.items, self.length = items, length
    def __len__(self):
        if isinstance(self.length, BaseException):
            raise self.length
        return len(self.items) if self.length is None else self.length
    def __getitem__(self, i):
        item = self.items[i]
        if isinstance(item, BaseException):
            raise item
        return item

def gen():
    yield "a"
)";

PyObject* g_globals = nullptr;  // borrowed from __main__, alive while the interpreter is

// Brings the interpreter up once before the first test and down after the last. Code that runs
// earlier, such as static initialisers, must not touch Python or g_globals.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    Py_Initialize();
    g_globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    // File mode runs the helper source as statements, with __main__'s dictionary as its scope.
    // Text, Index, Seq and gen are then plain names for the expressions that eval runs later.
    Ref done = Ref::steal(PyRun_String(kHelpers, Py_file_input, g_globals, g_globals));
    // Printing also clears the exception, and it must come before the assertion, which returns
    // from SetUp on failure.
    if (!done) PyErr_Print();
    ASSERT_TRUE(done);
  }
  // Zero means a clean shutdown. References held by tests must be gone by now, since releasing one
  // after finalisation would touch a dead interpreter.
  void TearDown() override { ASSERT_EQ(Py_FinalizeEx(), 0); }
};

// Evaluates a single expression, not statements. On failure it prints and clears the exception and
// returns an empty Ref, so callers test the result before using it.
Ref eval(const char* source) {
  Ref r = Ref::steal(PyRun_String(source, Py_eval_input, g_globals, g_globals));
  if (!r) PyErr_Print();
  return r;
}

// Holds copies of the exception's name and text, so nothing here keeps the exception or the
// arguments it refers to alive.
struct Raised {
  std::string type;
  std::string text;
};

// Takes the pending exception, leaving none set.
Raised take_error() {
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  // Fetching clears the indicator and hands over all three references, each of which may be null.
  PyErr_Fetch(&type, &value, &trace);
  if (type == nullptr) return {"(none)", ""};
  // A pending value may still be a bare message or null; normalising makes it an instance that
  // str() can render. It may replace the pointers, so the Refs take ownership only afterwards.
  PyErr_NormalizeException(&type, &value, &trace);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(trace);
  // For built-in exceptions this is the bare name, such as "TypeError", which the case tables
  // compare with.
  Raised out{reinterpret_cast<PyTypeObject*>(t.get())->tp_name, ""};
  Ref text = Ref::steal(PyObject_Str(v.get()));
  Py_ssize_t len = 0;
  const char* data = text ? PyUnicode_AsUTF8AndSize(text.get(), &len) : nullptr;
  if (data != nullptr) out.text.assign(data, static_cast<std::size_t>(len));
  // str() or the UTF-8 conversion may itself have failed and set a new exception; clearing it
  // keeps the promise to leave none set, and the text is then empty.
  PyErr_Clear();
  return out;
}

// One call in the fast convention: `args` evaluates to a tuple, `kwargs` to a
// dict. The reference counts of the arguments show what the engine leaked.
struct Call {
  // These own the arguments, so the borrowed pointers in items stay valid for as long as the Call
  // does.
  Ref tuple, dict;
  PyResult<Args> result;
  std::vector<PyObject*> items;  // borrowed from tuple and dict
  std::vector<Py_ssize_t> counts_before;

  // Read once any exception is cleared: it may hold an argument.
  std::vector<Py_ssize_t> counts() const {
    std::vector<Py_ssize_t> out;
    for (PyObject* o : items) out.push_back(Py_REFCNT(o));
    return out;
  }
};

// Evaluates both sources and lays them out as a fast call does: positional values first, keyword
// values behind them, keyword names in a separate tuple. ('g',) with {'email': 'e'} becomes the
// items 'g' and 'e', one positional argument and the names ('email',).
Call call(const ArgDescriptor& sig, const char* args, const char* kwargs) {
  Call c{eval(args), eval(kwargs), Args{}, {}, {}};
  if (!c.tuple || !c.dict || !PyTuple_Check(c.tuple.get()) || !PyDict_Check(c.dict.get())) {
    // A fatal assertion cannot be used here because it returns without a value, so the failure is
    // recorded and a failed result is returned.
    ADD_FAILURE() << "bad case " << args << " " << kwargs;
    c.result = internal_fault("bad case");
    return c;
  }
  std::vector<PyObject*>& items = c.items;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c.tuple.get()); ++i) items.push_back(PyTuple_GET_ITEM(c.tuple.get(), i));
  // Taken before the keyword values are appended, because the engine is told the number of
  // positional arguments only.
  const Py_ssize_t nargs = static_cast<Py_ssize_t>(items.size());
  Ref names = Ref::steal(PyTuple_New(PyDict_GET_SIZE(c.dict.get())));
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0, k = 0;
  while (PyDict_Next(c.dict.get(), &pos, &key, &value)) {
    // The dictionary lends its keys while the tuple takes over a reference, hence the new one.
    // Name k belongs to item nargs + k, so both must be added in the same pass.
    PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(key));
    items.push_back(value);
  }
  // The baseline is read once the argument array is complete and before the engine sees it, so a
  // later difference comes from the parse.
  c.counts_before = c.counts();
  // A call without keywords passes null for the names, not an empty tuple.
  c.result = parse_fast(sig, items.data(), nargs, k > 0 ? names.get() : nullptr);
  return c;
}

// The converted value of parameter i, read back through its kind's accessor.
Value read(const ArgDescriptor& sig, const Args& args, std::size_t i) {
  // The declared kind selects the accessor, and naming the alternative keeps a text apart from an
  // optional text holding the same characters.
  switch (sig.params[i].kind) {
    case Kind::text: return Value(std::in_place_type<std::string>, args.text(i));
    case Kind::opt_text: return Value(std::in_place_type<std::optional<std::string>>, args.opt_text(i));
    case Kind::text_list: return Value(std::in_place_type<std::vector<std::string>>, args.text_list(i));
    case Kind::int_list: return Value(std::in_place_type<std::vector<std::int64_t>>, args.int_list(i));
    case Kind::boolean: return Value(std::in_place_type<bool>, args.boolean(i));
    case Kind::integer: return Value(std::in_place_type<std::int64_t>, args.integer(i));
  }
  return {};
}

// The makers of expected values name their alternative because a bare C string would fit both the
// plain and the optional text.
Value txt(const char* s) { return Value(std::in_place_type<std::string>, s); }
Value opt(const char* s) { return Value(std::in_place_type<std::optional<std::string>>, s); }
// The optional alternative with nothing in it, as left by an omitted or None argument. It is not
// equal to opt(""), which is what passing '' gives.
Value none() { return Value(std::in_place_type<std::optional<std::string>>); }
// The vector types match one alternative exactly, so these two can be built without naming it.
Value texts(std::vector<std::string> v) { return Value(std::move(v)); }
Value ints(std::vector<std::int64_t> v) { return Value(std::move(v)); }
Value flag(bool b) { return Value(std::in_place_type<bool>, b); }
Value num(std::int64_t n) { return Value(std::in_place_type<std::int64_t>, n); }

// The two ends of the accepted range. The tables use them as -2**63 and 2**63 - 1, and one step
// beyond either must raise OverflowError.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The closing number is how many parameters must be given. With 0, add() accepts no arguments and
// fills in an empty list, "" and the stated -1.
constexpr ArgDescriptor kAdd{"YX", "add", {text_list("path_list"), text("rgx"), integer("pending", -1)}, 0};
constexpr ArgDescriptor kSync{
    "YX", "sync", {text_list("path_list"), int_list("change_list"), boolean("force"), text("rgx")}, 0};
// Mixes a plain text, whose default is "", with optional ones, whose default is no value.
constexpr ArgDescriptor kGroupAdd{
    "YX", "group_add", {text("grp_name"), opt_text("email"), opt_text("desc"), opt_text("groups")}, 0};
constexpr ArgDescriptor kChangeNew{"YX", "change_new", {text("desc", "Generated by default.")}, 0};
// All five parameters are required, so a call that omits some is refused with the missing names
// before any value is converted.
constexpr ArgDescriptor kPrivilegeEdit{
    "YX",
    "privilege_edit",
    {integer("id"), text("group_name"), text("permission"), text("path"), text("comment")},
    5};

// Labels a case with its own Python source, so that a failure in the loop shows which row it came
// from.
std::string describe(const char* args, const char* kwargs) { return std::string(args) + " " + kwargs; }

TEST(ParseFast, ConvertsEachKindAndFillsDefaults) {
  struct Case {
    const ArgDescriptor* sig;
    const char* args;
    const char* kwargs;
    // One value per parameter in declaration order, defaults included, however the call ordered
    // its keywords.
    std::vector<Value> want;
  };
  // True counts as the integer 1 because bool is an int in Python, and Index() gives 7 through
  // __index__. A list parameter takes tuples, ranges and Seq objects as well as lists, and a str
  // subclass passes as text.
  const Case cases[] = {
      {&kAdd, "()", "{}", {texts({}), txt(""), num(-1)}},
      {&kAdd, "(['a', 'b'], 'r', 5)", "{}", {texts({"a", "b"}), txt("r"), num(5)}},
      {&kAdd, "(('a', Text('t')),)", "{'rgx': Text('x')}", {texts({"a", "t"}), txt("x"), num(-1)}},
      {&kAdd, "()", "{'pending': 2**63 - 1, 'path_list': []}", {texts({}), txt(""), num(kMax)}},
      {&kAdd, "()", "{'pending': -2**63}", {texts({}), txt(""), num(kMin)}},
      {&kAdd, "([], '', True)", "{}", {texts({}), txt(""), num(1)}},
      {&kAdd, "([], '', Index())", "{}", {texts({}), txt(""), num(7)}},
      {&kAdd, "(['é', '日本', ''],)", "{}", {texts({"\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", ""}), txt(""), num(-1)}},
      // The length is a hint only: a wrong, huge, overflowing or failing one is ignored.
      {&kAdd, "(Seq(['a', 'b'], 1),)", "{}", {texts({"a", "b"}), txt(""), num(-1)}},
      {&kAdd, "(Seq(['a'], sys.maxsize),)", "{}", {texts({"a"}), txt(""), num(-1)}},
      {&kAdd, "(Seq(['a'], 2**100),)", "{}", {texts({"a"}), txt(""), num(-1)}},
      {&kAdd, "(Seq(['a'], RuntimeError('no length')),)", "{}", {texts({"a"}), txt(""), num(-1)}},
      {&kSync, "()", "{}", {texts({}), ints({}), flag(false), txt("")}},
      {&kSync,
       "(['p'], (1, True, Index(), -2**63, 2**63 - 1), True, 'r')",
       "{}",
       {texts({"p"}), ints({1, 1, 7, kMin, kMax}), flag(true), txt("r")}},
      {&kSync, "()", "{'change_list': range(3), 'force': False}", {texts({}), ints({0, 1, 2}), flag(false), txt("")}},
      {&kSync, "()", "{'change_list': Seq([4, 5], ValueError())}", {texts({}), ints({4, 5}), flag(false), txt("")}},
      {&kGroupAdd, "()", "{}", {txt(""), none(), none(), none()}},
      {&kGroupAdd, "('g', None, 'd')", "{}", {txt("g"), none(), opt("d"), none()}},
      {&kGroupAdd, "()", "{'groups': '', 'grp_name': 'g', 'email': Text('e')}", {txt("g"), opt("e"), none(), opt("")}},
      {&kChangeNew, "()", "{}", {txt("Generated by default.")}},
      {&kPrivilegeEdit,
       "(3, 'g', 'Read', '/p', 'c')",
       "{}",
       {num(3), txt("g"), txt("Read"), txt("/p"), txt("c")}},
      {&kPrivilegeEdit,
       "()",
       "{'comment': 'c', 'path': '/p', 'permission': 'Read', 'group_name': 'g', 'id': -3}",
       {num(-3), txt("g"), txt("Read"), txt("/p"), txt("c")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args, c.kwargs));
    Call r = call(*c.sig, c.args, c.kwargs);
    if (!r.result) {
      // Taking the error also clears it, so a failed row does not leave an exception pending for
      // the next one.
      ADD_FAILURE() << take_error().text;
      continue;
    }
    // Guards against a swallowed error staying set: a Seq whose length raises is accepted, and
    // that exception must be gone by now.
    EXPECT_FALSE(PyErr_Occurred());
    // Stops a row with too few or too many expected values before the loop indexes the parameters.
    ASSERT_EQ(c.want.size(), c.sig->count());
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(read(*c.sig, *r.result, i), c.want[i]) << i;
    // The result is still alive here, so equal counts show that the converted values hold no
    // references to the arguments either.
    EXPECT_EQ(r.counts(), r.counts_before);
  }
}

// Searching again from one character on also counts overlapping matches: "aa" occurs twice in
// "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ParseFast, RefusesWithTheRightExceptionAndText) {
  // An empty starts matches any text, for rows that check only the type or the words in contains.
  struct Case {
    const ArgDescriptor* sig;
    const char* args;
    const char* kwargs;
    const char* type;
    const char* starts;                 // the text begins with this
    std::vector<const char*> contains;  // and holds each of these
  };
  const char* path_list = "argument 'path_list': ";
  // The surrogate escapes have a doubled backslash so that Python, not C++, reads them. b'ab' is
  // refused for "int" because its elements are integers, and the KeyError text keeps its quotes
  // because str() of that exception gives the repr of its key. In the row with pending before rgx,
  // rgx is named, since declaration order decides and not keyword order.
  const Case cases[] = {
      // A list of texts: str, non-sequences and a bad element.
      {&kAdd, "('ab',)", "{}", "TypeError", path_list, {}},
      {&kAdd, "(Text('ab'),)", "{}", "TypeError", path_list, {}},
      {&kAdd, "({'a': 1},)", "{}", "TypeError", path_list, {"dict"}},
      {&kAdd, "({'a'},)", "{}", "TypeError", path_list, {"set"}},
      {&kAdd, "(gen(),)", "{}", "TypeError", path_list, {"generator"}},
      {&kAdd, "(None,)", "{}", "TypeError", path_list, {"NoneType"}},
      {&kAdd, "(['a', 1],)", "{}", "TypeError", path_list, {"int"}},
      {&kAdd, "([b'a'],)", "{}", "TypeError", path_list, {"bytes"}},
      {&kAdd, "(b'ab',)", "{}", "TypeError", path_list, {"int"}},
      // What the sequence itself raises: a TypeError is prefixed, anything else passes unchanged.
      {&kAdd, "(Seq(['a', TypeError('boom')]),)", "{}", "TypeError", "argument 'path_list': boom", {}},
      {&kAdd, "(Seq(['a', KeyError('boom')]),)", "{}", "KeyError", "'boom'", {}},
      // The first failing parameter in order is the one named.
      {&kAdd, "(5, 6, 7.0)", "{}", "TypeError", path_list, {}},
      {&kAdd, "()", "{'pending': 7.0, 'rgx': 6}", "TypeError", "argument 'rgx': ", {"int"}},
      // Texts.
      {&kAdd, "([], None)", "{}", "TypeError", "argument 'rgx': ", {"NoneType"}},
      {&kAdd, "([], b'r')", "{}", "TypeError", "argument 'rgx': ", {"bytes"}},
      {&kAdd, "([], '\\udc80')", "{}", "UnicodeEncodeError", "'utf-8' codec", {"surrogates"}},
      {&kAdd, "(['a', '\\udc80'],)", "{}", "UnicodeEncodeError", "'utf-8' codec", {"surrogates"}},
      {&kGroupAdd, "()", "{'email': 5}", "TypeError", "argument 'email': ", {"int"}},
      {&kGroupAdd, "('g', '\\ud800')", "{}", "UnicodeEncodeError", "'utf-8' codec", {}},
      // Integers: the index protocol only, 64 bits.
      {&kAdd, "()", "{'pending': 3.0}", "TypeError", "argument 'pending': ", {"float"}},
      {&kAdd, "()", "{'pending': '5'}", "TypeError", "argument 'pending': ", {"str"}},
      {&kAdd, "()", "{'pending': None}", "TypeError", "argument 'pending': ", {"NoneType"}},
      {&kAdd, "()", "{'pending': 2**63}", "OverflowError", "", {}},
      {&kAdd, "()", "{'pending': -2**63 - 1}", "OverflowError", "", {}},
      {&kPrivilegeEdit, "(2**64, 'g', 'p', 'a', 'c')", "{}", "OverflowError", "", {}},
      // Lists of integers.
      {&kSync, "()", "{'change_list': [1, 2**63]}", "OverflowError", "", {}},
      {&kSync, "()", "{'change_list': [-2**63 - 1]}", "OverflowError", "", {}},
      {&kSync, "()", "{'change_list': [1.0]}", "TypeError", "argument 'change_list': ", {"float"}},
      {&kSync, "()", "{'change_list': ['1']}", "TypeError", "argument 'change_list': ", {"str"}},
      {&kSync, "()", "{'change_list': '12'}", "TypeError", "argument 'change_list': ", {"str"}},
      {&kSync, "()", "{'change_list': {1, 2}}", "TypeError", "argument 'change_list': ", {"set"}},
      {&kSync, "()", "{'change_list': 5}", "TypeError", "argument 'change_list': ", {"int"}},
      // Flags: True and False only.
      {&kSync, "()", "{'force': 1}", "TypeError", "argument 'force': ", {"int"}},
      {&kSync, "()", "{'force': 0}", "TypeError", "argument 'force': ", {"int"}},
      {&kSync, "()", "{'force': None}", "TypeError", "argument 'force': ", {"NoneType"}},
      {&kSync, "()", "{'force': 'True'}", "TypeError", "argument 'force': ", {"str"}},
      // The call's shape, checked before any conversion.
      {&kAdd, "(5, 'r', 1, 2)", "{}", "TypeError", "YX.add()", {"3", "4"}},
      {&kAdd, "()", "{'path': []}", "TypeError", "YX.add()", {"'path'"}},
      {&kAdd, "(5,)", "{'path_list': []}", "TypeError", "", {"YX.add()", "'path_list'"}},
      {&kSync, "([], [], 5)", "{'force': True}", "TypeError", "", {"YX.sync()", "'force'"}},
      {&kPrivilegeEdit,
       "()",
       "{}",
       "TypeError",
       "YX.privilege_edit()",
       {"'id'", "'group_name'", "'permission'", "'path'", "'comment'"}},
      {&kPrivilegeEdit, "(1.0, 'g')", "{'comment': 5}", "TypeError", "YX.privilege_edit()", {"'permission'", "'path'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args, c.kwargs));
    Call r = call(*c.sig, c.args, c.kwargs);
    // An accepted call has no exception to take, so the remaining checks are skipped.
    if (r.result) {
      ADD_FAILURE() << "accepted";
      continue;
    }
    // This alternative goes with an exception pending in the interpreter, which the next step
    // takes.
    EXPECT_TRUE(std::holds_alternative<PythonError>(r.result.error()));
    // Must precede the count comparison at the end of the loop, because a pending exception can
    // hold a reference to an argument.
    const Raised e = take_error();
    EXPECT_EQ(e.type, c.type) << e.text;
    EXPECT_TRUE(e.text.starts_with(c.starts)) << e.text;
    for (const char* part : c.contains) EXPECT_NE(e.text.find(part), std::string::npos) << part << " in " << e.text;
    // The prefix belongs to conversion TypeErrors, and comes once.
    const std::string_view starts(c.starts);
    // Only the part up to the colon and space is counted: "argument 'path_list': boom" is cut to
    // its first 22 characters. Exactly one match shows that the prefix was not added again on the
    // way out. Rows of the other kind must not carry it at all.
    if (starts.starts_with("argument '"))
      EXPECT_EQ(occurrences(e.text, starts.substr(0, starts.find("': ") + 3)), 1U) << e.text;
    else
      EXPECT_FALSE(e.text.starts_with("argument '")) << e.text;
    EXPECT_EQ(r.counts(), r.counts_before);
  }
}

TEST(ParseTuple, TakesATupleAndADictEitherOfWhichMayBeMissing) {
  // With a null first name, messages begin with "YX()" instead of the "YX.add()" form seen for
  // methods.
  constexpr ArgDescriptor kNew{nullptr, "YX", {text("port"), text("user"), text("workspace"), text("password")}, 0};
  // Null for both stands for a call without arguments, and the parameters then take their
  // defaults.
  auto a = parse_tuple(kNew, nullptr, nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text(0), "");
  EXPECT_EQ(a->text(3), "");

  // Two positional values and a keyword for the last parameter leave a gap at workspace, which
  // must come out as its default.
  Ref args = eval("('h:1', 'u')"), kwargs = eval("{'password': 'pw'}");
  auto b = parse_tuple(kNew, args.get(), kwargs.get());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text(0), "h:1");
  EXPECT_EQ(b->text(1), "u");
  EXPECT_EQ(b->text(2), "");
  EXPECT_EQ(b->text(3), "pw");

  struct Case {
    const char* args;
    const char* kwargs;
    const char* starts;
    const char* contains;
  };
  // A dictionary can hold keys that are not strings, as in the last row, and these are refused
  // before they could be matched to a parameter. The row with port gives it twice, by position and
  // by name.
  const Case cases[] = {
      {"('h', 5)", "{}", "argument 'user': ", "int"},
      {"('a', 'b', 'c', 'd', 'e')", "{}", "YX()", "5"},
      {"('h',)", "{'port': 'x'}", "", "'port'"},
      {"()", "{'host': 'x'}", "YX()", "'host'"},
      {"()", "{1: 'x'}", "YX()", "keywords must be strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.args, c.kwargs));
    Ref t = eval(c.args), d = eval(c.kwargs);
    // Both must exist, because a null would be taken as a missing tuple or dictionary and change
    // what the row tests.
    ASSERT_TRUE(t && d);
    EXPECT_FALSE(parse_tuple(kNew, t.get(), d.get()));
    // Also clears the exception, so the next row's eval starts with none pending.
    const Raised e = take_error();
    EXPECT_EQ(e.type, "TypeError");
    EXPECT_TRUE(e.text.starts_with(c.starts)) << e.text;
    EXPECT_NE(e.text.find(c.contains), std::string::npos) << e.text;
  }
}

}  // namespace
}  // namespace rir::py

// The environment has to be registered before the tests run, since that run is what calls its
// SetUp and TearDown.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new rir::py::Interpreter);  // gtest takes ownership
  // The result becomes the exit status, which is nonzero when a test failed.
  return RUN_ALL_TESTS();
}
