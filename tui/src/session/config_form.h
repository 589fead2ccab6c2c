#pragma once
// The configuration editor's fields.

#include <string>

#include "talvex/config.h"

namespace talvex {

struct ConfigEditor {
  std::string base_url;
  std::string username;
  std::string password;
  std::string gateway;
  std::string client_id;
  std::string account;
  std::string debug_log;
  std::string watchlist;  // the symbols, comma-separated
  std::string message;
  BrokerType broker_type = BrokerType::DxTrade;
  bool allow_live = false;
  // 0 broker, 1 URL, 2 username, 3 password, 4 gateway, 5 client id,
  // 6 account, 7 allow live, 8 debug log, 9 watchlist.
  int focus = 0;

  // A fresh editor showing the configuration in force; the login comes from
  // the credential store (both empty when it cannot be read).
  static ConfigEditor from_config(const Config& config);

  friend bool operator==(const ConfigEditor&, const ConfigEditor&) = default;
};

}  // namespace talvex
