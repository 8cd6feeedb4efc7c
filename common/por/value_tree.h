// The value-tree model: every object the library stores, sends or compares
// is a tree of units. Include this header for all of its interfaces.
//
// ## Units, values, properties, traits
//
// A unit carries exactly one value of one of seventeen value types and a set
// of traits. The types, in their binding order (value_type.h):
//
//   0 nil   1 boolean  2 byte   3 sbyte  4 word   5 sword  6 dword  7 sdword
//   8 qword 9 sqword  10 double 11 blob 12 guid 13 string 14 error
//  15 array (ordered owned units)  16 composite (owned properties by name)
//
// A composite's properties are a name (PropertyName, narrow UTF-8) and an
// owned unit, unique by name and kept in strcmp order of the names. A trait
// is a name and an owned unit that annotate any unit; several traits may
// share a name, and the trait set is ordered by name, then by unit order.
//
// ## The three access layers
//
//   Por::View          read-only access; everything that only inspects units
//                      takes View interfaces.
//   Por::Modification  adds changing values in place and editing containers
//                      by copying read-only input.
//   Por::Construction  adds taking ownership of newly built parts (UnitPtr,
//                      owned properties and traits) and hands out the
//                      constructible parts of a unit.
//
// Each interface exists in all three layers, each derived from the one
// before (trait: View only), so one object serves all layers and there are
// no adapters. The interfaces are shared with the host: their bases and
// their virtual operations, in order, are fixed. Units are not copyable;
// copying a tree is an algorithm that takes a factory.
//
//   unit.h             Unit                    value.h    Nil/Scalar/Complex
//   array_value.h      ArrayValue              composite_value.h  CompositeValue
//   property.h         Property                trait.h    Trait
//   traits.h           Traits (the trait set)  property_cursor.h PropertyCursor
//   unit_visitor.h     UnitReader, UnitWriter, UnitBuilder, NullVisitor
//   unit_visitor_adaptor.h  GetIf, functor adaptors, Dispatch
//   item_processor.h   ItemProcessor, MakeItemProcessor
//   unit_factory.h     UnitFactory             property_name.h PropertyName
//   module_error.h     Por::ModuleError, thrown by the implementations
//
// The library's own implementation: in_memory_unit_factory.h (the factory
// and the shared instance), unit_holder.h (Por::View::SafeUnitHolder, shared
// read-only ownership of a finished tree), and the holders behind them
// (internal/object.h, internal/value_holders.h, array_value_holder.h,
// composite_value_holder.h, property_holder.h, trait_holder.h,
// traits_holder.h), which other code never names.
//
// ## Reading
//
// A unit's value is read through the value interface of its type; containers
// are walked with item processors:
//
//   // Sums the qword values of the properties of a composite unit; any other
//   // unit, and properties of other types, add nothing.
//   unsigned long long Sum(const Por::View::Unit& unit) {
//     const auto* composite = Por::View::GetIf<Por::View::CompositeValue>(unit);
//     if (composite == nullptr) return 0;
//     unsigned long long sum = 0;
//     auto add = Por::MakeItemProcessor<const Por::View::Property>(
//         [&](const Por::View::Property& property) {
//           using QWord = Por::View::ScalarValue<unsigned long long>;
//           if (const auto* value = Por::View::GetIf<QWord>(property.GetUnit())) {
//             sum += value->Get();
//           }
//           return false;   // go on with the next property
//         });
//     composite->ForEach(add);
//     return sum;
//   }
//
// (tests/docs/header_examples_test.cc compiles and runs this example and
// the one under "Building".)
//
// GetIf (unit_visitor_adaptor.h) answers the value as one value interface,
// or null when the unit holds another type; Get (types_mismatch.h) answers
// it or throws the type-mismatch error, for units whose type a schema fixes.
// Code that handles every type calls one generic functor with whatever value
// the unit holds (Dispatch, unit_visitor_adaptor.h) or visits the unit with
// one handler per type (unit_visitor.h).
//
// ## Building
//
// Units come from a factory and are handed on as UnitPtr; a container that
// receives one owns it:
//
//   // {ID: 7, Tags: ["a"]} with the trait "Marked" on the composite.
//   Por::UnitPtr MakeObject(Por::Construction::UnitFactory& factory) {
//     Por::UnitPtr object = factory.CreateComposite();
//     Por::UnitPtr tags = factory.CreateArray();
//     // GetIf answers the value interface of the unit's type, or null.
//     Por::Construction::GetIf<Por::Construction::ArrayValue>(*tags)
//         ->PushBack(factory.CreateString(u"a", 1));
//     auto* composite = Por::Construction::GetIf<Por::Construction::CompositeValue>(*object);
//     composite->Set(factory.CreateProperty("ID", factory.CreateQWord(7)));
//     composite->Set(factory.CreateProperty("Tags", std::move(tags)));
//     object->GetTraits().Add(factory.CreateTrait("Marked", factory.CreateNil()));
//     return object;
//   }
//
// ## Failures
//
// Misuse is reported by throwing Por::ModuleError from the implementations:
// an empty owned part handed to Set, Add, CreateTrait or CreateProperty
// (0xFA000B); an index at or past the end for ProcessAt and RemoveAt, or
// greater than the size for InsertAt (0xFA000F). ProcessFront and
// ProcessBack on an empty array are outside the contract.
//
// ## Depth
//
// Trees may nest arrays, composites and traits to any depth memory allows;
// the library's walks take bounded stack whatever the depth. The first 64
// levels are walked by recursion, the fast way for the trees the library
// meets; below them copying (copy_unit.h), comparison and equality
// (compare.h, equality.h), the hierarchy walk (walk_hierarchy.h) and the
// destruction of in-memory units (internal/teardown.h) go on in loops that keep their
// own stack on the heap. Path lookup, removal and placement (path_utils.h),
// assignment (assign.h) and the unit accumulator (unit_accumulator.h) never
// recurse. A tree nested 100,000 levels deep is built, copied, compared,
// looked up by path, walked and destroyed on a thread with a 1 MiB stack.
//
// One bound: comparison and equality compare the units of traits by calling
// themselves again, so below level 64 traits nested within traits (a
// trait's unit carrying a trait whose unit carries a trait ...) may go at
// most 64 levels deeper. Beyond that they throw Por::ModuleError 0x00FA0001
// (tree_depth.h) instead of overflowing the stack. Copying and destruction
// have no such bound.
//
// Units of other implementations (the host's) are read through their
// interfaces by the same loops, but destroy and copy themselves their own
// way.
//
// ## Threads and lifetime
//
// None of these interfaces lock anything. A tree may be read from several
// threads at once while nobody changes it; any change needs exclusive access
// to the whole tree. Pass a finished tree to another thread by moving its
// UnitPtr or by sharing it read-only (Por::View::SafeUnitHolder). Views
// handed out by accessors and items passed to processors are borrowed: valid
// only while the owning unit is alive and unchanged in that part.
#ifndef COMMON_POR_VALUE_TREE_H_
#define COMMON_POR_VALUE_TREE_H_

#include "common/por/array_value.h"
#include "common/por/composite_value.h"
#include "common/por/item_processor.h"
#include "common/por/module_error.h"
#include "common/por/property.h"
#include "common/por/property_cursor.h"
#include "common/por/property_name.h"
#include "common/por/trait.h"
#include "common/por/traits.h"
#include "common/por/unit.h"
#include "common/por/unit_factory.h"
#include "common/por/unit_fwd.h"
#include "common/por/unit_visitor.h"
#include "common/por/unit_visitor_adaptor.h"
#include "common/por/value.h"
#include "common/por/value_type.h"

#endif  // COMMON_POR_VALUE_TREE_H_
