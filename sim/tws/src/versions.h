#pragma once
// Server versions at which the messages the simulator reads or writes
// gained, lost or changed fields. The simulator serves versions up to
// kTwsSimMaxServerVersion, beyond the client's own range, so it keeps the
// whole list here.

namespace talvex::sim::versions {

inline constexpr int kOptionalCapabilities = 72;
inline constexpr int kPeggedToBenchmark = 102;
inline constexpr int kModelsSupport = 103;
inline constexpr int kSoftDollarTier = 106;
inline constexpr int kMdSizeMultiplier = 110;
inline constexpr int kCashQuantity = 111;
inline constexpr int kAggGroup = 121;
inline constexpr int kUnderlyingInfo = 122;
inline constexpr int kMarketRules = 126;
inline constexpr int kUnrealizedPnl = 129;
inline constexpr int kMarketCapPrice = 131;
inline constexpr int kRealExpirationDate = 134;
inline constexpr int kRealizedPnl = 135;
inline constexpr int kLastLiquidity = 136;
inline constexpr int kAutoPriceForHedge = 141;
inline constexpr int kWhatIfExtFields = 142;
inline constexpr int kOrderContainer = 145;
inline constexpr int kDPegOrders = 148;
inline constexpr int kPriceManagementAlgo = 151;
inline constexpr int kStockType = 152;
inline constexpr int kDuration = 158;
inline constexpr int kPostToAts = 160;
inline constexpr int kAutoCancelParent = 162;
inline constexpr int kFractionalSizeSupport = 163;
inline constexpr int kSizeRules = 164;
inline constexpr int kAdvancedOrderReject = 166;
inline constexpr int kPegBestPegMidOffsets = 170;
inline constexpr int kBondIssuerId = 176;
inline constexpr int kFaProfileDesupport = 177;
inline constexpr int kPendingPriceRevision = 178;
inline constexpr int kFundDataFields = 179;
inline constexpr int kLastTradeDate = 182;
inline constexpr int kCustomerAccount = 183;
inline constexpr int kProfessionalCustomer = 184;
inline constexpr int kBondAccruedInterest = 185;
inline constexpr int kIneligibilityReasons = 186;
inline constexpr int kIncludeOvernight = 189;
inline constexpr int kCmeTaggingFields = 192;  // cancel order lost its version field
inline constexpr int kCmeTaggingFieldsInOpenOrder = 193;

}  // namespace talvex::sim::versions
