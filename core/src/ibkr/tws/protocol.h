#pragma once
// Constants of the TWS socket API: message ids in both directions and the
// server versions at which messages gained or changed fields.
//
// We speak the classic text encoding. A server at or above
// kMinServerVersionProtobuf answers some messages in protobuf when the
// client offers that version, so the range we offer stays below it.

namespace talvex::tws {

// The client version range offered in the handshake ("v100..176").
// 100 is the first length-prefixed protocol version; 176 keeps every
// field this client decodes within a version range that real TWS and
// IB Gateway builds have served for years, well below the protobuf switch.
inline constexpr int kMinClientVersion = 100;
inline constexpr int kMaxClientVersion = 176;

// Messages from TWS to the client.
namespace in {
inline constexpr int kTickPrice = 1;
inline constexpr int kTickSize = 2;
inline constexpr int kOrderStatus = 3;
inline constexpr int kErrorMessage = 4;
inline constexpr int kOpenOrder = 5;
inline constexpr int kAccountValue = 6;
inline constexpr int kPortfolioValue = 7;
inline constexpr int kAccountUpdateTime = 8;
inline constexpr int kNextValidId = 9;
inline constexpr int kContractData = 10;
inline constexpr int kExecutionData = 11;
inline constexpr int kManagedAccounts = 15;
inline constexpr int kCurrentTime = 49;
inline constexpr int kContractDataEnd = 52;
inline constexpr int kOpenOrderEnd = 53;
inline constexpr int kAccountDownloadEnd = 54;
inline constexpr int kExecutionDataEnd = 55;
inline constexpr int kMarketDataType = 58;
inline constexpr int kCommissionReport = 59;
inline constexpr int kPosition = 61;
inline constexpr int kPositionEnd = 62;
inline constexpr int kAccountSummary = 63;
inline constexpr int kAccountSummaryEnd = 64;
inline constexpr int kSymbolSamples = 79;
inline constexpr int kPnl = 94;
inline constexpr int kOrderBound = 100;
}  // namespace in

// Messages from the client to TWS.
namespace out {
inline constexpr int kRequestMarketData = 1;
inline constexpr int kCancelMarketData = 2;
inline constexpr int kPlaceOrder = 3;
inline constexpr int kCancelOrder = 4;
inline constexpr int kRequestOpenOrders = 5;
inline constexpr int kRequestIds = 8;
inline constexpr int kRequestContractData = 9;
inline constexpr int kRequestAllOpenOrders = 16;
inline constexpr int kRequestManagedAccounts = 17;
inline constexpr int kRequestPositions = 61;
inline constexpr int kRequestAccountSummary = 62;
inline constexpr int kCancelAccountSummary = 63;
inline constexpr int kCancelPositions = 64;
inline constexpr int kStartApi = 71;
inline constexpr int kRequestMarketDataType = 59;
inline constexpr int kRequestMatchingSymbols = 81;
inline constexpr int kRequestPnl = 92;
inline constexpr int kCancelPnl = 93;
}  // namespace out

// Server versions at which the messages we use gained or changed fields.
namespace version {
inline constexpr int kFractionalPositions = 101;
inline constexpr int kPeggedToBenchmark = 102;
inline constexpr int kModelsSupport = 103;
inline constexpr int kExtOperator = 105;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMatchingSymbols = 108;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kCashQuantity = 111;
inline constexpr int kSmartComponents = 114;  // reqMktData gained the regulatory snapshot flag
inline constexpr int kPnl = 127;
inline constexpr int kUnrealizedPnl = 129;
inline constexpr int kMarketCapPrice = 131;
inline constexpr int kRealizedPnl = 135;
inline constexpr int kLastLiquidity = 136;
inline constexpr int kDecisionMaker = 138;
inline constexpr int kMifidExecution = 139;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kOrderContainer = 145;
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceManagementAlgo = 151;
inline constexpr int kEncodeMessageAscii7 = 153;
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kManualOrderTime = 169;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;
}  // namespace version

}  // namespace talvex::tws
