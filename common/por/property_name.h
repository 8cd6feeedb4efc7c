// Por::PropertyName: the narrow (UTF-8) name of a property or a trait.
//
// A name is three fields: `storage` (an owned copy of the text, empty when
// the name refers to a literal), `text` (the NUL-terminated text: a string
// literal with static lifetime, or the characters of `storage`) and `hash`
// (NameHash of the text). The layout crosses the boundary to the host.
//
// Names made from string literals are never copied; that is the common case
// (schemas, operation definitions, traits), so building and copying such a
// name costs no allocation:
//
//   static constexpr char kValues[] = "Values";
//   Por::PropertyName a("ID");          // text points at the literal
//   Por::PropertyName b(kValues);       // likewise
//   Por::PropertyName c(std::string_view(runtimeText));  // copied into storage
//
// Copying a name copies `storage` only when the source's text points into
// the source's own storage, and then points the copy's text at the copy's
// storage; a copy of a literal-based name points at the same literal.
//
// The array constructor takes any `const char[N]` and keeps the pointer: pass
// only arrays with static lifetime (literals, static constants). Arrays that
// can change or die, such as stack buffers, go through the string_view
// constructor, which copies; mutable `char[N]` buffers are refused at compile
// time.
//
// Names compare by strcmp of their text (byte order, case-sensitive: "ID"
// before "Patch" before "PrimaryKey"); the hash travels with the name for
// implementations that want a quick inequality test, but equal hashes do not
// prove equal names.
//
// Thread safety: a name is an immutable value; it may be read from several
// threads at once.
//
// Part of the host contract (cmake/HostContract.cmake): fixed layout.
#ifndef COMMON_POR_PROPERTY_NAME_H_
#define COMMON_POR_PROPERTY_NAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace Por {

// Hashes `text` with its terminating NUL, starting from 0: for each byte b,
// h ^= (h >> 2) + (h << 6) + b + 0x9E3779B9, in unsigned 64-bit arithmetic.
// `text` must not be null.
constexpr uint64_t NameHash(const char* text) {
  uint64_t hash = 0;
  for (const char* p = text;; ++p) {
    const uint64_t byte = static_cast<unsigned char>(*p);
    hash ^= (hash >> 2) + (hash << 6) + byte + 0x9E3779B9ull;
    if (*p == '\0') return hash;
  }
}

class PropertyName {
 public:
  // Refers to `literal` without copying it. `literal` must have static
  // lifetime and be NUL-terminated.
  template <size_t N>
  constexpr PropertyName(const char (&literal)[N])  // NOLINT: implicit by design
      : storage(), text(literal), hash(NameHash(literal)) {}

  // Mutable buffers are not literals: copy them with the string_view form.
  template <size_t N>
  PropertyName(char (&buffer)[N]) = delete;

  // Copies `name` into the name's own storage. `name` must not contain NUL.
  explicit PropertyName(std::string_view name)
      : storage(name), text(storage.c_str()), hash(NameHash(text)) {}
  explicit PropertyName(std::string&& name)
      : storage(std::move(name)), text(storage.c_str()), hash(NameHash(text)) {}

  PropertyName(const PropertyName& other)
      : storage(other.OwnsText() ? other.storage : std::string()),
        text(other.OwnsText() ? storage.c_str() : other.text),
        hash(other.hash) {}

  // Moving may relocate the storage's characters (short strings live inside
  // the string object), so the text is pointed at the new storage.
  PropertyName(PropertyName&& other) noexcept
      : storage(other.OwnsText() ? std::move(other.storage) : std::string()),
        text(other.OwnsText() ? storage.c_str() : other.text),
        hash(other.hash) {
    other.Reset();
  }

  PropertyName& operator=(const PropertyName& other) {
    if (this != &other) {
      if (other.OwnsText()) {
        storage = other.storage;
        text = storage.c_str();
      } else {
        storage.clear();
        text = other.text;
      }
      hash = other.hash;
    }
    return *this;
  }

  PropertyName& operator=(PropertyName&& other) noexcept {
    if (this != &other) {
      if (other.OwnsText()) {
        storage = std::move(other.storage);
        text = storage.c_str();
      } else {
        storage.clear();
        text = other.text;
      }
      hash = other.hash;
      other.Reset();
    }
    return *this;
  }

  ~PropertyName() = default;

  // The NUL-terminated text; never null. Valid while this name is alive and
  // unchanged (for literal-based names: for ever).
  constexpr const char* GetText() const { return text; }
  // NameHash of the text.
  constexpr uint64_t GetHash() const { return hash; }
  // True when the text lives in this name's own storage (the name was made
  // by copying a text); false for a name that refers to a literal.
  bool OwnsText() const { return text == storage.c_str(); }

  // strcmp of the two texts: negative, 0 or positive.
  friend int CompareNames(const PropertyName& left, const PropertyName& right) {
    return std::strcmp(left.text, right.text);
  }
  friend bool operator==(const PropertyName& left, const PropertyName& right) {
    return left.hash == right.hash && std::strcmp(left.text, right.text) == 0;
  }
  friend bool operator<(const PropertyName& left, const PropertyName& right) {
    return std::strcmp(left.text, right.text) < 0;
  }

 private:
  // A moved-from name is the empty literal name.
  void Reset() noexcept {
    storage.clear();
    text = "";
    hash = NameHash("");
  }

  std::string storage;
  const char* text;
  uint64_t hash;
};

static_assert(sizeof(PropertyName) == sizeof(std::string) + 16,
              "PropertyName is storage, text, hash");

}  // namespace Por

#endif  // COMMON_POR_PROPERTY_NAME_H_
