#pragma once
// The messages the simulator sends, each in the field layout that the
// negotiated server version requires. Every function returns the message's
// fields (the message id first), ready to be framed.

#include <string>
#include <string_view>
#include <vector>

#include "book.h"
#include "tws/wire.h"

namespace talvex::sim::answers {

using tws::MessageBuilder;

// The handshake answer: server version and connection time, framed.
std::string server_version_answer(int server_version, std::string_view connection_time);

MessageBuilder managed_accounts(std::string_view comma_separated);
MessageBuilder next_valid_id(int order_id);
MessageBuilder current_time(long long seconds_since_epoch);
MessageBuilder error_message(int server_version, int id, int code, std::string_view text);

MessageBuilder position(const TwsSimPosition& position, const TwsSimContract& contract);
MessageBuilder position_end();

MessageBuilder account_summary(int request_id, const TwsSimSummaryRow& row);
MessageBuilder account_summary_end(int request_id);

MessageBuilder open_order(int server_version, const TwsSimOrder& order, const TwsSimContract& contract);
MessageBuilder order_status(int server_version, const TwsSimOrder& order, double last_fill_price);
MessageBuilder open_order_end();

MessageBuilder execution_data(int server_version, int request_id, const TwsSimExecution& execution);
MessageBuilder execution_data_end(int request_id);
MessageBuilder commission_report(const TwsSimExecution& execution);

MessageBuilder pnl(int server_version, int request_id, const TwsSimPnl& pnl);

MessageBuilder symbol_samples(int server_version, int request_id,
                              const std::vector<TwsSimContract>& contracts);
MessageBuilder contract_data(int server_version, int request_id, const TwsSimContract& contract);
MessageBuilder contract_data_end(int request_id);

MessageBuilder tick_price(int ticker_id, int tick_type, double price);
MessageBuilder market_data_type(int ticker_id, int type);

}  // namespace talvex::sim::answers
