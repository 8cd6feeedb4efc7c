// Printing unit trees as indented text: the library's diagnostic view of a
// unit, used in traces and in error messages ("Unit: " followed by the
// printed tree).
//
// Every unit is one head line: indent, prefix, name, type part. The name is
// "Root" for the tree itself, the property name for a property's unit, the
// element index (decimal, from 0) for an array element and the trait name
// for a trait's unit. Below a unit, two spaces deeper, come its traits and
// then its elements or properties in their order:
//
//   Root (Composite)
//     [K (b) = 1]
//     a (i) = 1
//     b (Array)
//       0 (Common::String) = x
//
// Type parts: " (NIL)"; scalars " (<code>) = <value>" with the codes
//   b boolean (1 or 0)  h byte   a sbyte   t word   s sword
//   j dword   i sdword  y qword  x sqword  d double ("%.16g")
// " (Blob) Size = <bytes>", " (Common::Guid) = <GUID text>",
// " (Common::String) = <text>" (UTF-8, unquoted, unescaped), " (Array)",
// " (Composite)" and, for errors,
//   " (Common::Error) Code = <decimal> LineTag = <hex line-tag code>"
//   [" Message = <text>"]
// followed by one line per cause "(SubError) Code = ... LineTag = ..."
// [" Message = ..."], each two spaces deeper than the one before, until a
// cause is missing or has code 0.
//
// A trait is written on one line, whatever its unit holds: its head line
// starts with "[", nothing below it ends a line, and after it come the
// trait's indent again when its unit is an array or a composite, then "]":
//
//     [T (Composite)    p (i) = 1  ]
//
// With the newline flag set, each line ends with '\n' and the stream is
// flushed; with it cleared the lines follow each other directly (each still
// starting with its indent). The format is fixed to the character: tests and
// tools compare it byte for byte.
//
// The printer keeps its pending work on the heap, not on the call stack, so
// trees of any depth print on small thread stacks (a tree 100,000 levels deep
// prints on a 1 MiB stack); memory grows with the depth and with the number
// of pending siblings, one small record each. The output of a deep tree is
// large: every line carries its indent, two spaces per level.
//
// The printer only reads the units, through their interfaces (units of any
// factory), and keeps no state between calls. A stream that is not good
// gets nothing; a write or flush that fails sets the stream's badbit (which
// throws if its exceptions ask for it) and ends the output. A unit
// implementation that throws passes its exception through, after part of the
// text has been written. Any thread, while nobody changes the tree.
#ifndef COMMON_POR_UNIT_PRINTER_H_
#define COMMON_POR_UNIT_PRINTER_H_

#include <iosfwd>
#include <string>
#include <string_view>

#include "common/por/unit_fwd.h"

namespace Por::Util {

// Prints `unit` under the name "Root", with an empty prefix, each line
// starting with `indent`.
void PrintUnit(const View::Unit& unit, std::string_view indent, std::ostream& stream, bool newline);

// Prints `unit` and everything below it under `name` (UTF-16, written as
// UTF-8): the head line is `indent`, `prefix`, the name and the type part.
void PrintNamedUnit(const View::Unit& unit, std::u16string_view name, std::string_view indent,
                    std::string_view prefix, bool newline, std::ostream& stream);

// Prints each trait of `traits` (may be null: nothing is printed) at
// `indent`, each as one bracketed line (above), ending it with a newline
// when `newline` is set.
void PrintTraits(const View::Traits* traits, std::string_view indent, std::ostream& stream,
                 bool newline);

// PrintUnit with an empty indent and the newline flag set, into a string.
std::string PrintUnitToString(const View::Unit& unit);

}  // namespace Por::Util

#endif  // COMMON_POR_UNIT_PRINTER_H_
