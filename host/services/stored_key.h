// HostServices::StoredKey: how the SQLite store keeps an object's key, as
// the three text columns of the object's row, readable with sqlite3.
//
//   HostServices::StoredKey stored;
//   if (HostServices::StoredKeyOf(key, stored)) ...
//   // "guid", "5EC0DE00-0591-4C53-8000-434F554E5453", "Statistics::Counters"
//
// type  "guid", "qword" or "string"
// text  a GUID as 8-4-4-4-12 upper-case hexadecimal (the 32-bit field, the
//       two 16-bit fields, then the eight bytes in order, as Common::GuidToText
//       writes it), a number in decimal, a string as UTF-8
// cls   the key's trait names other than "PrimaryKey", sorted, joined by
//       ", ": the class of the object ("Statistics::Counters")
//
// StoredKeyOfEarlierBlob reads a key as the store's earlier layout kept it:
// a blob of "guid:" and the GUID as 8-4-4-16 upper-case hexadecimal,
// "qword:" and the decimal number, or "string:" and four upper-case
// hexadecimal digits per UTF-16 unit, then each trait name after a NUL.
// Both return false for what they cannot represent (a key of another type,
// a string with an unpaired surrogate, a trait name holding ", ", a
// malformed blob); they never read
// past what they are given. Pure functions, any thread.
#ifndef HOST_SERVICES_STORED_KEY_H_
#define HOST_SERVICES_STORED_KEY_H_

#include <string>
#include <string_view>

#include "common/por/unit.h"

namespace HostServices {

struct StoredKey {
  std::string type;
  std::string text;
  std::string cls;
  // The three as one text, a NUL between them (none can hold one).
  std::string Identity() const;
};

bool StoredKeyOf(const Por::View::Unit& key, StoredKey& stored);
bool StoredKeyOfEarlierBlob(std::string_view blob, StoredKey& stored);

}  // namespace HostServices

#endif  // HOST_SERVICES_STORED_KEY_H_
