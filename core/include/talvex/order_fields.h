#pragma once
// The one list of an order's fields and of a leg's fields: the JSON name,
// how its value is read, the member it fills and whether the journal writes
// it. The record reader, the ORDERS fast reader and the journal's JSON writer
// all walk these lists, so a field added here is read and written everywhere.
// The order of the list is the order of the journal's keys.

#include <cstddef>

#include "talvex/types.h"

namespace talvex {

// How a field's JSON value is read.
enum class FieldRule {
  Text,     // a string; null is absent
  IdText,   // a string as is; any other value but null as its compact JSON text
  Integer,  // an integer within int64; a floating point number is the wrong type
  Boolean,
  Number,   // lenient: any number; a value of another type reads as absent
  Any,      // any value but null, kept whole
  Records,  // a list of nested records, each read by its own field list
};

// One field of Record. The rule is part of the type, so a visitor picks the
// reading or writing of a field at compile time.
template <FieldRule Rule, class Record, class Member>
struct RecordField {
  static constexpr FieldRule rule = Rule;
  const char* name;
  Member Record::*member;
  bool journalled;  // written into the journal's JSON of the order
  // A list the journal writes only when present, so that the JSON of an
  // order without it keeps the keys it always had.
  bool omitted_when_absent = false;
};

namespace detail {

template <FieldRule Rule, class Record, class Member>
constexpr RecordField<Rule, Record, Member> field(const char* name, Member Record::*member,
                                                  bool journalled = true, bool omitted_when_absent = false) {
  return {name, member, journalled, omitted_when_absent};
}

}  // namespace detail

// Calls visit(field) for each of an order leg's fields, in list order.
template <class Visitor>
constexpr void for_each_order_leg_field(Visitor&& visit) {
  using detail::field;
  using enum FieldRule;
  visit(field<Text>("instrument", &OrderLeg::instrument));
  visit(field<Text>("positionEffect", &OrderLeg::positionEffect));
  visit(field<Number>("price", &OrderLeg::price));
  visit(field<Number>("legRatio", &OrderLeg::legRatio));
  visit(field<Number>("quantity", &OrderLeg::quantity));
  visit(field<Number>("filledQuantity", &OrderLeg::filledQuantity));
  visit(field<Number>("remainingQuantity", &OrderLeg::remainingQuantity));
  visit(field<Number>("averagePrice", &OrderLeg::averagePrice));
}

// Calls visit(field) for each of an order link's fields, in list order.
template <class Visitor>
constexpr void for_each_order_link_field(Visitor&& visit) {
  using detail::field;
  using enum FieldRule;
  visit(field<Text>("linkType", &OrderLink::linkType));
  visit(field<IdText>("linkedOrder", &OrderLink::linkedOrder));
  visit(field<IdText>("linkedClientOrderId", &OrderLink::linkedClientOrderId));
}

// Calls visit(field) for each of an order's fields, in list order.
template <class Visitor>
constexpr void for_each_order_field(Visitor&& visit) {
  using detail::field;
  using enum FieldRule;
  visit(field<Text>("account", &Order::account));
  visit(field<IdText>("orderId", &Order::orderId));
  visit(field<Text>("orderCode", &Order::orderCode));
  visit(field<Integer>("version", &Order::version));
  visit(field<Text>("clientOrderId", &Order::clientOrderId));
  visit(field<Text>("actionCode", &Order::actionCode));
  visit(field<Integer>("legCount", &Order::legCount));
  visit(field<Text>("type", &Order::type));
  visit(field<Text>("instrument", &Order::instrument));
  visit(field<Text>("status", &Order::status));
  visit(field<Boolean>("finalStatus", &Order::finalStatus));
  visit(field<Text>("side", &Order::side));
  visit(field<Text>("tif", &Order::tif));
  visit(field<Records>("legs", &Order::legs));
  visit(field<Text>("issueTime", &Order::issueTime));
  visit(field<Text>("transactionTime", &Order::transactionTime));
  visit(field<IdText>("orderChainId", &Order::orderChainId));
  visit(field<Number>("quantity", &Order::quantity));
  visit(field<Number>("limitPrice", &Order::limitPrice));
  visit(field<Number>("averagePrice", &Order::averagePrice));
  visit(field<Number>("filledQuantity", &Order::filledQuantity));
  visit(field<Number>("remainingQuantity", &Order::remainingQuantity));
  visit(field<Text>("timeInForce", &Order::timeInForce));
  // The platform's own bookkeeping: read, never journalled.
  visit(field<Any>("instruments", &Order::instruments, false));
  visit(field<Integer>("createdTime", &Order::createdTime, false));
  visit(field<Integer>("modifiedTime", &Order::modifiedTime, false));
  visit(field<Integer>("lastFillTime", &Order::lastFillTime, false));
  // Only protected entries and their protective orders have links.
  visit(field<Records>("links", &Order::links, true, true));
}

// The field list of a record type, for code that walks records nested in
// records (an order's legs) the same way as the records themselves.
template <class Record>
struct FieldList;

template <>
struct FieldList<Order> {
  template <class Visitor>
  static constexpr void for_each(Visitor&& visit) {
    for_each_order_field(visit);
  }
};

template <>
struct FieldList<OrderLeg> {
  template <class Visitor>
  static constexpr void for_each(Visitor&& visit) {
    for_each_order_leg_field(visit);
  }
};

template <>
struct FieldList<OrderLink> {
  template <class Visitor>
  static constexpr void for_each(Visitor&& visit) {
    for_each_order_link_field(visit);
  }
};

// The number of fields in Record's list.
template <class Record>
inline constexpr std::size_t kFieldCount = [] {
  std::size_t count = 0;
  FieldList<Record>::for_each([&](const auto&) { ++count; });
  return count;
}();

}  // namespace talvex
