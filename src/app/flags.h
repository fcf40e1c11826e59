// A command-line option parser with the syntax, errors and usage text of Go's flag package in
// continue-on-error mode: "-name", "--name", "-name=value", "-name value", a bool alone meaning
// true; parsing stops at the first argument that is not an option, after "--", or at the first
// error. On an error the parser writes its error text and the usage summary to its output
// (standard error unless set) and hands the error back; options after it keep their defaults.
//
// A FlagSet and the values it hands out are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::app {

// The message of the error returned for -h, -help or --help when no such option is declared.
inline constexpr std::string_view kHelpRequested = "flag: help requested";
bool IsHelpRequest(const Error& error);

// The value behind one option: its text form and how a command-line text sets it.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  [[nodiscard]] virtual Status Set(std::string_view text) = 0;
  // A bool option may stand alone on the command line, meaning "true".
  virtual bool IsBoolFlag() const { return false; }
  // The type shown after the option's name in the usage summary; empty shows none.
  virtual std::string TypeName() const { return "value"; }
  // The text form of the type's zero value; usage shows no default that equals it.
  virtual std::string ZeroString() const { return ""; }
  // Whether usage shows the default quoted, as it does for strings.
  virtual bool QuotesDefault() const { return false; }
};

class FlagSet {
 public:
  using Output = std::function<void(std::string_view)>;

  explicit FlagSet(std::string name);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  // Each returns the option's storage, owned by the set and valid as long as it lives.
  std::string* String(std::string name, std::string value, std::string usage);
  int64_t* Int(std::string name, int64_t value, std::string usage);
  uint64_t* Uint(std::string name, uint64_t value, std::string usage);
  bool* Bool(std::string name, bool value, std::string usage);
  // Declares an option over a value the caller owns; its current text becomes the default.
  void Var(Value& value, std::string name, std::string usage);

  // Parses the arguments after the program name.
  [[nodiscard]] Status Parse(std::span<const std::string> arguments);

  // The arguments left after parsing stopped.
  const std::vector<std::string>& Args() const { return rest_; }

  void SetOutput(Output output) { output_ = std::move(output); }
  // "Usage of <name>:" and every option in name order.
  std::string Usage() const;

 private:
  struct Flag {
    std::string usage;
    std::string default_text;
    Value* value = nullptr;
  };

  void Declare(Value& value, std::string name, std::string usage);
  template <class V, class T>
  T* Own(std::string name, T initial, std::string usage);
  // Consumes one option from rest_; false when parsing is over (no error).
  Result<bool> ParseOne();
  std::unexpected<Error> Failf(std::string message);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::unique_ptr<Value>> owned_;
  std::vector<std::string> rest_;
  Output output_;
};

}  // namespace qv::app
