// How a record names its JSON keys: a table of (key, member, omission rule)
// in declaration order, the way a struct tag would. The codec in
// hub/records.hpp reads these tables; records stay plain values.
#pragma once

#include <string_view>
#include <tuple>

namespace kesu::model {

enum class Omit { Never, WhenEmpty };

template <class Record, class Value>
struct JsonField {
  std::string_view key;
  Value Record::*member;
  Omit omit = Omit::Never;
};

template <class Record, class Value>
JsonField(std::string_view, Value Record::*, Omit = Omit::Never) -> JsonField<Record, Value>;

// Specialised per record:
//   static constexpr std::string_view name = "DeviceDetails";
//   static constexpr std::tuple fields{JsonField{"DeviceUUID", &DeviceDetails::Id}, ...};
template <class Record>
struct JsonRecord;

template <class T>
concept JsonCodable = requires {
  JsonRecord<T>::fields;
  JsonRecord<T>::name;
};

}  // namespace kesu::model
