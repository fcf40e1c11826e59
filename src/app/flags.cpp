#include "app/flags.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "app/internal/go_text.h"
#include "common/log.h"
#include "common/strings.h"

namespace qv::app {
namespace {

using internal::Quote;

Status Refused(internal::TextError reason) { return std::unexpected(Error(std::string(reason))); }

class StringValue final : public Value {
 public:
  explicit StringValue(std::string initial) : value_(std::move(initial)) {}
  std::string String() const override { return value_; }
  // The numeric and bool versions below assign only after the text has parsed, so refused text
  // leaves the previous value in place.
  Status Set(std::string_view text) override {
    value_ = text;
    return {};
  }
  std::string TypeName() const override { return "string"; }
  bool QuotesDefault() const override { return true; }
  std::string* storage() { return &value_; }

 private:
  std::string value_;
};

class IntValue final : public Value {
 public:
  explicit IntValue(int64_t initial) : value_(initial) {}
  std::string String() const override { return std::to_string(value_); }
  Status Set(std::string_view text) override {
    auto parsed = internal::ParseInt(text);
    if (!parsed) return Refused(parsed.error());
    value_ = *parsed;
    return {};
  }
  std::string TypeName() const override { return "int"; }
  std::string ZeroString() const override { return "0"; }
  int64_t* storage() { return &value_; }

 private:
  int64_t value_;
};

class UintValue final : public Value {
 public:
  explicit UintValue(uint64_t initial) : value_(initial) {}
  std::string String() const override { return std::to_string(value_); }
  Status Set(std::string_view text) override {
    auto parsed = internal::ParseUint(text);
    if (!parsed) return Refused(parsed.error());
    value_ = *parsed;
    return {};
  }
  std::string TypeName() const override { return "uint"; }
  std::string ZeroString() const override { return "0"; }
  uint64_t* storage() { return &value_; }

 private:
  uint64_t value_;
};

class BoolValue final : public Value {
 public:
  explicit BoolValue(bool initial) : value_(initial) {}
  std::string String() const override { return BoolText(value_); }
  Status Set(std::string_view text) override {
    auto parsed = internal::ParseBool(text);
    if (!parsed) return Refused(parsed.error());
    value_ = *parsed;
    return {};
  }
  bool IsBoolFlag() const override { return true; }
  std::string TypeName() const override { return ""; }
  std::string ZeroString() const override { return "false"; }
  bool* storage() { return &value_; }

 private:
  bool value_;
};

// Continuation lines of a help text stay indented under it.
std::string IndentContinuations(std::string_view text) {
  std::string indented;
  for (char c : text) {
    indented.push_back(c);
    if (c == '\n') indented += "    \t";
  }
  return indented;
}

}  // namespace

bool IsHelpRequest(const Error& error) { return error.message() == kHelpRequested; }

FlagSet::FlagSet(std::string name)
    : name_(std::move(name)),
      output_([](std::string_view text) { WriteWhole(STDERR_FILENO, text); }) {}

FlagSet::~FlagSet() = default;

// The default text is taken here, once, so usage keeps showing it after Set has changed the value.
// Declaring a name again replaces its entry.
void FlagSet::Declare(Value& value, std::string name, std::string usage) {
  flags_.insert_or_assign(std::move(name), Flag{std::move(usage), value.String(), &value});
}

template <class V, class T>
T* FlagSet::Own(std::string name, T initial, std::string usage) {
  // The value sits in its own heap block, so the returned pointer stays valid when owned_ grows
  // and moves its unique_ptrs. After a redeclaration the older pointer is still valid, but parsing
  // no longer writes to it.
  auto value = std::make_unique<V>(std::move(initial));
  T* storage = value->storage();
  Declare(*value, std::move(name), std::move(usage));
  owned_.push_back(std::move(value));
  return storage;
}

std::string* FlagSet::String(std::string name, std::string value, std::string usage) {
  return Own<StringValue>(std::move(name), std::move(value), std::move(usage));
}
int64_t* FlagSet::Int(std::string name, int64_t value, std::string usage) {
  return Own<IntValue>(std::move(name), value, std::move(usage));
}
uint64_t* FlagSet::Uint(std::string name, uint64_t value, std::string usage) {
  return Own<UintValue>(std::move(name), value, std::move(usage));
}
bool* FlagSet::Bool(std::string name, bool value, std::string usage) {
  return Own<BoolValue>(std::move(name), value, std::move(usage));
}
// The set keeps only a pointer that Parse and Usage dereference, so value must outlive those
// calls.
void FlagSet::Var(Value& value, std::string name, std::string usage) {
  Declare(value, std::move(name), std::move(usage));
}

Status FlagSet::Parse(std::span<const std::string> arguments) {
  rest_.assign(arguments.begin(), arguments.end());
  for (;;) {
    QV_ASSIGN_OR_RETURN(auto more, ParseOne());
    if (!more) return {};
  }
}

Result<bool> FlagSet::ParseOne() {
  if (rest_.empty()) return false;
  const std::string arg = rest_.front();
  if (arg.size() < 2 || arg[0] != '-') return false;  // a lone "-" is an argument too
  size_t dashes = arg[1] == '-' ? 2 : 1;
  if (arg == "--") {
    rest_.erase(rest_.begin());
    return false;
  }
  std::string name = arg.substr(dashes);
  // Refuses forms such as "---x" and "-=x". The argument is still in rest_ at this point, whereas
  // later errors have already removed it.
  if (name.empty() || name[0] == '-' || name[0] == '=') return Failf("bad flag syntax: " + arg);
  rest_.erase(rest_.begin());

  std::optional<std::string> value;
  // The first "=" splits the text, so "-name=a=b" gives the value "a=b". "-name=" gives an empty
  // value, which is different from no value: a string option accepts it without taking the next
  // argument.
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }
  auto found = flags_.find(name);
  if (found == flags_.end()) {
    // Reached only after the lookup fails, so a declared "h" or "help" behaves as an ordinary
    // option.
    if (name == "help" || name == "h") {
      output_(Usage());
      return std::unexpected(Error(std::string(kHelpRequested)));
    }
    return Failf("flag provided but not defined: -" + name);
  }
  Value& target = *found->second.value;
  if (target.IsBoolFlag()) {
    // A bool never takes the next argument as its value: only the "=false" form turns it off.
    if (auto set = target.Set(value.value_or("true")); !set) {
      if (!value)
        return Failf(
            Sprintf("invalid boolean flag %s: %s", name.c_str(), set.error().message().c_str()));
      return Failf(Sprintf("invalid boolean value %s for -%s: %s", Quote(*value).c_str(),
                           name.c_str(), set.error().message().c_str()));
    }
    return true;
  }
  // The next argument is taken whatever it looks like: "-name -x" sets name to "-x" and never
  // treats "-x" as an option.
  if (!value && !rest_.empty()) {
    value = rest_.front();
    rest_.erase(rest_.begin());
  }
  if (!value) return Failf("flag needs an argument: -" + name);
  if (auto set = target.Set(*value); !set) {
    return Failf(Sprintf("invalid value %s for flag -%s: %s", Quote(*value).c_str(), name.c_str(),
                         set.error().message().c_str()));
  }
  return true;
}

// Returns an unexpected value so that ParseOne can print, show usage and fail in a single return
// statement.
std::unexpected<Error> FlagSet::Failf(std::string message) {
  output_(message + "\n");
  output_(Usage());
  return std::unexpected(Error(std::move(message)));
}

std::string FlagSet::Usage() const {
  std::string text = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    if (std::string type = flag.value->TypeName(); !type.empty()) line += " " + type;
    // One-letter options without a type keep their help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += IndentContinuations(flag.usage);
    // An int option declared with 0 shows no default, while one declared with 30 ends in "(default
    // 30)".
    if (flag.default_text != flag.value->ZeroString()) {
      const std::string shown =
          flag.value->QuotesDefault() ? Quote(flag.default_text) : flag.default_text;
      line += " (default " + shown + ")";
    }
    text += line + "\n";
  }
  return text;
}

}  // namespace qv::app
