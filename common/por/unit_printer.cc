#include "common/por/unit_printer.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.h"
#include "common/guid_text.h"
#include "common/por/value_tree.h"
#include "common/por/value_type_index.h"
#include "common/utf.h"

namespace Por::Util {
namespace {

constexpr std::string_view kRootName = "Root";
constexpr std::string_view kTraitPrefix = "[";
constexpr std::string_view kTraitSuffix = "]";
constexpr size_t kIndentStep = 2;
// Indents up to this size are copied into the line they start.
constexpr size_t kShortIndent = 256;

// Appends `value` in decimal.
template <class Integer>
void AppendDecimal(std::string& out, Integer value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<size_t>(end.ptr - digits));
}

// Appends `value` in lower-case hexadecimal without prefix or padding.
void AppendHex(std::string& out, uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value, 16);
  out.append(digits, static_cast<size_t>(end.ptr - digits));
}

// Appends `value` as printf's "%.16g" writes it in the C locale ("0.1",
// "1e+20", "-0", "inf", "nan"), whatever locale the process has set.
void AppendDouble(std::string& out, double value) {
  char digits[40];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 16);
  out.append(digits, static_cast<size_t>(end.ptr - digits));
}

// Appends UTF-16 `text` as UTF-8. A zero code unit is part of the text and
// becomes a zero byte (the converter stops at zeros, so the text is converted
// piece by piece).
void AppendUtf8(std::string& out, std::u16string_view text) {
  // Most texts are ASCII: copy those units straight, convert the rest.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80 && text[ascii] != 0) ++ascii;
  if (ascii > 0) {
    const size_t size = out.size();
    out.resize(size + ascii);
    for (size_t i = 0; i < ascii; ++i) out[size + i] = static_cast<char>(text[i]);
    text.remove_prefix(ascii);
  }
  while (!text.empty()) {
    size_t consumed = 0;
    Common::Utf16ToUtf8(text.data(), text.size(), out, &consumed);
    if (consumed == text.size()) return;
    out.push_back('\0');
    text.remove_prefix(consumed + 1);
  }
}

// Appends " Code = <code> LineTag = <tag code>" and, when the node has a
// message, " Message = <text>"; a null node is code 0, line tag 0.
void AppendErrorFields(std::string& out, const Common::ErrorNode* node) {
  out += " Code = ";
  AppendDecimal(out, node == nullptr ? uint32_t{0} : node->code);
  out += " LineTag = ";
  AppendHex(out, node == nullptr ? uint64_t{0} : node->tag.code);
  if (node == nullptr) return;
  Common::String message;
  node->ops->GetMessage(node, message);
  if (message.empty()) return;
  out += " Message = ";
  AppendUtf8(out, message);
}

// The printer's access to the stream: one sentry for the whole print, then
// the stream buffer's own operations, as the stream's unformatted output
// functions use them, without a sentry per call. A short write or a failed
// sync sets badbit (which throws if the stream's exceptions ask for it) and
// ends the output; a stream that is not good at the start gets nothing.
class Output {
 public:
  explicit Output(std::ostream& stream)
      : stream_(stream),
        sentry_(stream),
        buffer_(stream.rdbuf()),
        good_(static_cast<bool>(sentry_)),
        newline_(stream.widen('\n')) {}

  char Newline() const { return newline_; }

  void Write(const char* text, size_t size) {
    if (!good_) return;
    if (buffer_->sputn(text, static_cast<std::streamsize>(size)) !=
        static_cast<std::streamsize>(size))
      Fail();
  }

  void Flush() {
    if (good_ && buffer_->pubsync() == -1) Fail();
  }

 private:
  void Fail() {
    good_ = false;
    stream_.setstate(std::ios_base::badbit);
  }

  std::ostream& stream_;
  std::ostream::sentry sentry_;
  std::streambuf* buffer_;
  bool good_;
  char newline_;
};

// One piece of pending work on the printer's stack.
struct PrintTask {
  enum class Kind : uint8_t {
    kUnit,        // a unit's head line and everything below it
    kCloseTrait,  // the end of a trait's line: indent (for containers), "]", newline
  };
  enum class Name : uint8_t {
    kRoot,   // the name and prefix the caller gave
    kText,   // `text`, a property name (no prefix)
    kTrait,  // `text`, a trait name, prefix "["
    kIndex,  // `index`, an array element (no prefix)
  };

  Kind kind;
  Name name;
  bool newline;    // kUnit: the unit's flag; kCloseTrait: the flag of PrintTraits
  bool container;  // kCloseTrait: the trait's unit is an array or a composite
  size_t depth;    // indent steps of two spaces after the base indent
  const View::Unit* unit;
  const char* text;
  size_t index;
};

// ValuePrinter: writes the type part of a unit's head line and notes the
// array or composite whose members follow.
class ValuePrinter final : public View::UnitReader {
 public:
  explicit ValuePrinter(std::string& line) : line_(line) {}

  void Visit(const View::NilValue&) override { line_ += " (NIL)"; }
  void Visit(const View::ScalarValue<bool>& value) override { Scalar('b', value.Get() ? 1 : 0); }
  void Visit(const View::ScalarValue<unsigned char>& value) override {
    Scalar('h', unsigned{value.Get()});
  }
  void Visit(const View::ScalarValue<signed char>& value) override {
    Scalar('a', int{value.Get()});
  }
  void Visit(const View::ScalarValue<unsigned short>& value) override {
    Scalar('t', unsigned{value.Get()});
  }
  void Visit(const View::ScalarValue<short>& value) override { Scalar('s', int{value.Get()}); }
  void Visit(const View::ScalarValue<unsigned int>& value) override { Scalar('j', value.Get()); }
  void Visit(const View::ScalarValue<int>& value) override { Scalar('i', value.Get()); }
  void Visit(const View::ScalarValue<unsigned long long>& value) override {
    Scalar('y', value.Get());
  }
  void Visit(const View::ScalarValue<long long>& value) override { Scalar('x', value.Get()); }
  void Visit(const View::ScalarValue<double>& value) override {
    line_ += " (d) = ";
    AppendDouble(line_, value.Get());
  }
  void Visit(const View::ComplexValue<Blob>& value) override {
    line_ += " (Blob) Size = ";
    AppendDecimal(line_, value.Get().size());
  }
  void Visit(const View::ComplexValue<Guid>& value) override {
    line_ += " (Common::Guid) = ";
    line_ += Common::GuidToText(value.Get());
  }
  void Visit(const View::ComplexValue<Common::String>& value) override {
    line_ += " (Common::String) = ";
    AppendUtf8(line_, value.Get());
  }
  void Visit(const View::ComplexValue<Common::Error>& value) override {
    line_ += " (Common::Error)";
    error = value.Get().GetNode();
    AppendErrorFields(line_, error);
    isError = true;
  }
  void Visit(const View::ArrayValue& value) override {
    line_ += " (Array)";
    array = &value;
  }
  void Visit(const View::CompositeValue& value) override {
    line_ += " (Composite)";
    composite = &value;
  }

  const View::ArrayValue* array = nullptr;
  const View::CompositeValue* composite = nullptr;
  const Common::ErrorNode* error = nullptr;
  bool isError = false;

 private:
  template <class Integer>
  void Scalar(char code, Integer value) {
    line_ += " (";
    line_ += code;
    line_ += ") = ";
    AppendDecimal(line_, value);
  }

  std::string& line_;
};

// Prints from an explicit stack of tasks, so that the depth of the tree
// costs heap, not call stack. Execution order is the order of the format:
// a unit's head line, its error's sub-error lines, its traits (each its
// unit's task then its closing task), then its elements or properties.
class Printer {
 public:
  Printer(std::ostream& stream, std::string_view indent, std::string_view rootPrefix,
          std::string rootName)
      : output_(stream),
        indent_(indent),
        baseIndent_(indent.size()),
        rootPrefix_(rootPrefix),
        rootName_(std::move(rootName)) {}

  void PushRoot(const View::Unit& unit, bool newline) {
    tasks_.push_back(
        {PrintTask::Kind::kUnit, PrintTask::Name::kRoot, newline, false, 0, &unit, nullptr, 0});
  }

  // Schedules the traits of `traits` at `depth`; call Reverse afterwards.
  void PushTraits(const View::Traits& traits, size_t depth, bool newline) {
    auto push = MakeItemProcessor<const View::Trait>([&](const View::Trait& trait) {
      const View::Unit& unit = trait.GetUnit();
      tasks_.push_back({PrintTask::Kind::kUnit, PrintTask::Name::kTrait, false, false, depth, &unit,
                        trait.GetName().GetText(), 0});
      const ValueTypeIndex type = GetValueTypeIndex(unit);
      const bool container = type == kArrayIndex || type == kCompositeIndex;
      tasks_.push_back({PrintTask::Kind::kCloseTrait, PrintTask::Name::kText, newline, container,
                        depth, nullptr, nullptr, 0});
    });
    traits.ForEach(push);
  }

  // Reverses the tasks pushed since `begin`, so that they run in the order
  // they were pushed.
  void Reverse(size_t begin) {
    std::reverse(tasks_.begin() + static_cast<ptrdiff_t>(begin), tasks_.end());
  }

  void Run() {
    while (!tasks_.empty()) {
      const PrintTask task = tasks_.back();
      tasks_.pop_back();
      if (task.kind == PrintTask::Kind::kCloseTrait) {
        CloseTrait(task);
      } else {
        PrintUnitTask(task);
      }
    }
  }

 private:
  void PrintUnitTask(const PrintTask& task) {
    BeginLine(task.depth);
    switch (task.name) {
      case PrintTask::Name::kRoot:
        line_ += rootPrefix_;
        line_ += rootName_;
        break;
      case PrintTask::Name::kText:
        line_ += task.text;
        break;
      case PrintTask::Name::kTrait:
        line_ += kTraitPrefix;
        line_ += task.text;
        break;
      case PrintTask::Name::kIndex:
        AppendDecimal(line_, task.index);
        break;
    }
    ValuePrinter value(line_);
    task.unit->Accept(value);
    WriteLine(task.depth, task.newline);
    if (value.isError) PrintSubErrors(value.error, task.depth + 1, task.newline);

    // What follows the line, scheduled in order and then reversed onto the
    // stack: traits first, then the members.
    const size_t begin = tasks_.size();
    const size_t deeper = task.depth + 1;
    PushTraits(task.unit->GetTraits(), deeper, task.newline);
    if (value.array != nullptr) {
      size_t index = 0;
      auto push = MakeItemProcessor<const View::Unit>([&](const View::Unit& element) {
        tasks_.push_back({PrintTask::Kind::kUnit, PrintTask::Name::kIndex, task.newline, false,
                          deeper, &element, nullptr, index});
        ++index;
      });
      value.array->ForEach(push);
    } else if (value.composite != nullptr) {
      auto push = MakeItemProcessor<const View::Property>([&](const View::Property& property) {
        tasks_.push_back({PrintTask::Kind::kUnit, PrintTask::Name::kText, task.newline, false,
                          deeper, &property.GetUnit(), property.GetName().GetText(), 0});
      });
      value.composite->ForEach(push);
    }
    Reverse(begin);
  }

  // One "(SubError)" line per cause with a non-zero code, each one step
  // deeper than the one before.
  void PrintSubErrors(const Common::ErrorNode* error, size_t depth, bool newline) {
    for (const Common::ErrorNode* cause = error == nullptr ? nullptr : error->next;
         cause != nullptr && cause->code != 0; cause = cause->next, ++depth) {
      BeginLine(depth);
      line_ += "(SubError)";
      AppendErrorFields(line_, cause);
      WriteLine(depth, newline);
    }
  }

  void CloseTrait(const PrintTask& task) {
    if (task.container) WriteIndent(task.depth);
    output_.Write(kTraitSuffix.data(), kTraitSuffix.size());
    if (task.newline) EndLine();
  }

  // A line is begun with BeginLine, appended to line_ and written with
  // WriteLine, which ends it when `newline` is set. A short indent and the
  // newline go into the line's buffer, so that most lines are one write; a
  // long indent is written on its own rather than copied.
  void BeginLine(size_t depth) {
    const size_t indent = baseIndent_ + depth * kIndentStep;
    if (indent <= kShortIndent) {
      line_.clear();
      line_.append(Indent(indent), indent);
    } else {
      line_.clear();
    }
  }

  void WriteLine(size_t depth, bool newline) {
    if (baseIndent_ + depth * kIndentStep > kShortIndent) WriteIndent(depth);
    if (newline) line_.push_back(output_.Newline());
    output_.Write(line_.data(), line_.size());
    if (newline) output_.Flush();
  }

  // The first `size` characters of the base indent followed by spaces.
  const char* Indent(size_t size) {
    if (indent_.size() < size) indent_.resize(size, ' ');
    return indent_.data();
  }

  // Writes the base indent and `depth` steps of two spaces in one call; the
  // spaces are kept from line to line and only ever appended.
  void WriteIndent(size_t depth) {
    const size_t size = baseIndent_ + depth * kIndentStep;
    output_.Write(Indent(size), size);
  }

  void EndLine() {
    const char newline = output_.Newline();
    output_.Write(&newline, 1);
    output_.Flush();
  }

  Output output_;
  std::string indent_;  // the base indent followed by spaces
  size_t baseIndent_;
  std::string_view rootPrefix_;
  std::string rootName_;
  std::string line_;  // the current line after its indent
  std::vector<PrintTask> tasks_;
};

}  // namespace

void PrintNamedUnit(const View::Unit& unit, std::u16string_view name, std::string_view indent,
                    std::string_view prefix, bool newline, std::ostream& stream) {
  std::string narrowName;
  AppendUtf8(narrowName, name);
  Printer printer(stream, indent, prefix, std::move(narrowName));
  printer.PushRoot(unit, newline);
  printer.Run();
}

void PrintUnit(const View::Unit& unit, std::string_view indent, std::ostream& stream,
               bool newline) {
  Printer printer(stream, indent, std::string_view(), std::string(kRootName));
  printer.PushRoot(unit, newline);
  printer.Run();
}

void PrintTraits(const View::Traits* traits, std::string_view indent, std::ostream& stream,
                 bool newline) {
  if (traits == nullptr) return;
  Printer printer(stream, indent, std::string_view(), std::string());
  printer.PushTraits(*traits, 0, newline);
  printer.Reverse(0);
  printer.Run();
}

std::string PrintUnitToString(const View::Unit& unit) {
  std::ostringstream stream;
  PrintUnit(unit, std::string_view(), stream, true);
  return std::move(stream).str();
}

}  // namespace Por::Util
