// Records of accounts, tenants, users and signups exchanged with the hub.
#pragma once

#include <string>

#include "model/json_fields.hpp"

namespace kesu::model {

// Body of the request that creates an account.
struct AccountCreate {
  std::string Name;
  std::string Description;
  std::string Street;
  std::string City;
  std::string State;
  std::string Zip;
  std::string Country;
  std::string Phone;
};

// One of the user's accounts.
struct AccountDetails {
  std::string AccountUUID;
  std::string Name;
  std::string Description;
};

// Body of the request that adds a tenant to the current account.
struct TenantAddObject {
  std::string TenantName;
  std::string Description;
};

// One tenant the user can see.
struct TenantDetails {
  std::string Id;
  std::string Name;
  std::string AccountId;
  std::string AccountName;
  bool UserHasAccess = false;
};

// Body of the request that grants a user access to an account or tenant.
struct UserAddObject {
  std::string UserId;
  std::string AccessLevel;  // "Admin", "Editor", "Viewer" or empty
};

// Body of the signup request.
struct UserSignup {
  std::string Email;
  std::string FirstName;
  std::string LastName;
  std::string Phone;
  bool SignUpOnly = false;  // only the user, without an account and a tenant
};

template <>
struct JsonRecord<AccountCreate> {
  static constexpr std::string_view name = "AccountCreate";
  static constexpr std::tuple fields{
      JsonField{"Name", &AccountCreate::Name},       JsonField{"Description", &AccountCreate::Description},
      JsonField{"Street", &AccountCreate::Street},   JsonField{"City", &AccountCreate::City},
      JsonField{"State", &AccountCreate::State},     JsonField{"Zip", &AccountCreate::Zip},
      JsonField{"Country", &AccountCreate::Country}, JsonField{"Phone", &AccountCreate::Phone}};
};

template <>
struct JsonRecord<AccountDetails> {
  static constexpr std::string_view name = "AccountDetails";
  static constexpr std::tuple fields{JsonField{"AccountUUID", &AccountDetails::AccountUUID},
                                     JsonField{"Name", &AccountDetails::Name},
                                     JsonField{"Description", &AccountDetails::Description}};
};

template <>
struct JsonRecord<TenantAddObject> {
  static constexpr std::string_view name = "TenantAddObject";
  static constexpr std::tuple fields{JsonField{"tenantName", &TenantAddObject::TenantName},
                                     JsonField{"description", &TenantAddObject::Description}};
};

template <>
struct JsonRecord<TenantDetails> {
  static constexpr std::string_view name = "TenantDetails";
  static constexpr std::tuple fields{JsonField{"id", &TenantDetails::Id}, JsonField{"name", &TenantDetails::Name},
                                     JsonField{"accountId", &TenantDetails::AccountId},
                                     JsonField{"accountName", &TenantDetails::AccountName},
                                     JsonField{"userHasAccess", &TenantDetails::UserHasAccess}};
};

template <>
struct JsonRecord<UserAddObject> {
  static constexpr std::string_view name = "UserAddObject";
  static constexpr std::tuple fields{JsonField{"userId", &UserAddObject::UserId},
                                     JsonField{"accessLevel", &UserAddObject::AccessLevel}};
};

template <>
struct JsonRecord<UserSignup> {
  static constexpr std::string_view name = "UserSignup";
  static constexpr std::tuple fields{
      JsonField{"email", &UserSignup::Email}, JsonField{"firstName", &UserSignup::FirstName},
      JsonField{"lastName", &UserSignup::LastName}, JsonField{"phone", &UserSignup::Phone},
      JsonField{"signuponly", &UserSignup::SignUpOnly}};
};

}  // namespace kesu::model
