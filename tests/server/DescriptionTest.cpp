/*
 * Pins the SOAP description of the server interface and its records to literal expectations, so a
 * renamed, moved or retyped entry fails here. The interface tests read IBrovServerDesc() and turn
 * an operation's parameter list into one line of text through signature(), which lets a whole list
 * be compared as a string. The record tests read the descriptors returned by soapType() and check
 * names, namespaces, sizes and selected positions. The last two tests fill a record with other
 * values, run its clearing function and compare the result with the expected record.
 */
#include "server/BrovServerClasses.h"
#include "server/BrovServerIntf.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Builds one "direction name: type" entry per parameter, in declared order, joined by "; ". Two
// parameters, an incoming Integer MsgID and an in-out string ErrMsg, become "in MsgID: Integer;
// in-out ErrMsg: string". Changing this format means rewriting the literals in the operation table
// below.
std::string signature(const soap::OperationDesc& op) {
    std::string s;
    for (const soap::ParamDesc& p : op.params) {
        // The separator goes in front of an entry once something has been written, so nothing
        // trails the last one and an operation without parameters, such as CheckDeals, yields an
        // empty string.
        if (!s.empty())
            s += "; ";
        s += p.dir == soap::Dir::In ? "in " : p.dir == soap::Dir::InOut ? "in-out " : "out ";
        s += std::string(p.name) + ": ";
        switch (p.kind) {
        case soap::Kind::Int: s += "Integer"; break;
        case soap::Kind::Double: s += "Double"; break;
        case soap::Kind::String: s += "string"; break;
        case soap::Kind::Bool: s += "Boolean"; break;
        // Records and arrays are told apart by the name of their type, not by their kind. A null
        // type prints "?", which shows up as a mismatch in the comparison instead of dereferencing
        // null.
        case soap::Kind::Record:
        case soap::Kind::Array: s += std::string(p.type ? p.type->name : "?"); break;
        }
    }
    return s;
}

TEST(IBrovServerDescription, NamesNamespaceAndHeader) {
    const soap::InterfaceDesc& d = IBrovServerDesc();
    EXPECT_EQ(d.name, "IBrovServer");
    EXPECT_EQ(d.ns, "urn:BrovServerIntf-IBrovServer");
    // Must be an ASSERT: the next lines dereference the header, so the test has to stop here if it
    // is null.
    ASSERT_NE(d.header, nullptr);
    EXPECT_EQ(d.header->name, "TTraderHeader");
    EXPECT_EQ(d.header->ns, "urn:BrovServerIntf");
    ASSERT_EQ(d.operations.size(), 78u);
    for (const soap::OperationDesc& op : d.operations) {
        EXPECT_TRUE(op.hasReturn) << op.name;
        EXPECT_EQ(op.returnKind, soap::Kind::Bool) << op.name;
    }
}

// Positions and parameter lists checked against the operation table, letter for letter.
TEST(IBrovServerDescription, OperationsInOrderWithTheirParameters) {
    struct Case {
        std::size_t number; // 1-based, as in the table
        const char* name;
        const char* params;
    };
    // A selection of the 78 operations, including the first and the last. Order is part of what is
    // compared: ResetConnsection has ErrCode before ErrMsg while Check_Current_Log has them the
    // other way round, and ReceiveMessage puts an in-out parameter before an incoming one.
    const Case cases[] = {
        {1, "ResetConnsection", "in-out ErrCode: Integer; in-out ErrMsg: string"},
        {2, "Get_Sessions",
         "in id_session_type: Integer; in-out ErrCode: Integer; in-out ErrMsg: string; in-out Ses_Response: string"},
        {3, "Check_Current_Log", "in Location: string; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {5, "GetSalerBuyerState", "in-out ErrMsg: string; in-out ErrCode: Integer"},
        {8, "GetPeriodState", "in-out PeriodData: TPeriodData; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {11, "SetPeriodState",
         "in PeriodData: TPeriodData; in SessionData: TSessionData; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {17, "GetFilterDemands",
         "in v_Size: Integer; in v_Frame_Num: Integer; in v_Num_Lot: Integer; in v_OrderBy: Integer; "
         "in v_Flt: Integer; in v_Lot_Value: Double; in v_Price: Double; in v_Name_Good: string; "
         "in v_Sort: string; in v_Delivery_Condition: string; in v_Unit: string; in v_Currency: string; "
         "in-out Response: string; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {20, "GetDemandInfo",
         "in p_ID_Demand: Integer; in-out v_DemandInfo: TDemandInfo; in-out v_PaymentCondition: TPaymentCondition; "
         "in-out v_DeliveryPeriod: TDeliveryPeriod; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {22, "GetBuyerFund",
         "in p_ID_Good: Integer; in p_ID_Trader: Integer; in-out Response: Integer; in-out ErrMsg: string; "
         "in-out ErrCode: Integer"},
        {23, "EditEngDemand",
         "in v_DemandInfo: TDemandInfo; in v_PaymentCondition: TPaymentCondition; in v_DeliveryPeriod: "
         "TDeliveryPeriod; in-out p_ID_GOOD_NEW: Integer; in-out p_ID_Demand_NEW: Integer; in-out ErrMsg: string; "
         "in-out ErrCode: Integer"},
        {26, "AddOppositeCombDemand",
         "in v_DemandInfo: TDemandInfo; in-out p_ID_GOOD_NEW: Integer; in-out p_ID_Demand_NEW: Integer; "
         "in-out ErrMsg: string; in-out ErrCode: Integer"},
        {34, "GetDealsCount",
         "in p_Own_Sign: Integer; in p_Code_Ed_Izm: string; in p_Code_Val_Out: string; in-out p_Count: Integer; "
         "in-out p_SumDeals: Double; in-out p_SumLotValue: Double; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {43, "SetSessionStage",
         "in-out PeriodData: TPeriodData; in-out SessionData: TSessionData; in-out ErrMsg: string; "
         "in-out ErrCode: Integer"},
        {47, "GetTraderInfoForMacler",
         "in p_ID_Demand: Integer; in-out p_TRADER: string; in-out p_TRADER_BRANCH: string; in-out p_id_finance: "
         "Integer; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {49, "CheckDeals", ""},
        {50, "GetCountNewMsg",
         "in MsgID: Integer; in-out CoutNewMsg: Integer; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {54, "ReceiveMessage", "in-out Response: string; in MsgID: Integer; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {70, "SetExcludedDepositFirm",
         "in ASessionID: Integer; in AFrimID: Integer; in AClientID: Integer; in AExcluded: Integer; "
         "in-out ErrMsg: string; in-out ErrCode: Integer"},
        {77, "GetConvertCurrencyByCode",
         "in p_Percent: Double; in p_Summ_From: Double; in p_Code_Val_From: string; in p_Code_Val_To: string; "
         "in-out p_Summ_To: Double; in-out ErrMsg: string; in-out ErrCode: Integer"},
        {78, "GetIncotermDeliveryLink", "in p_ID_Good: Integer; in-out Response: string; in-out ErrMsg: string; "
                                        "in-out ErrCode: Integer"},
    };
    const auto& ops = IBrovServerDesc().operations;
    // Stops before the indexing below could run past the end; the highest number used, 78, reads
    // ops[77].
    ASSERT_EQ(ops.size(), 78u);
    for (const Case& c : cases) {
        const soap::OperationDesc& op = ops[c.number - 1];
        EXPECT_EQ(op.name, c.name) << "#" << c.number;
        EXPECT_EQ(signature(op), c.params) << c.name;
    }
}

// The literals are not repeated here: the table above already spells out EditEngDemand (23) and
// AddOppositeCombDemand (26), so equality with those two fixes the parameter lists of the
// remaining operations as well. If these lists are meant to diverge, the operation needs its own
// row in the table.
TEST(IBrovServerDescription, SameParametersMeansTheSameList) {
    const soap::InterfaceDesc& d = IBrovServerDesc();
    const std::string edit = signature(*d.find("EditEngDemand"));
    for (const char* name : {"EditEngCombinedDemand", "AddAlterDemand", "AddAlterCombDemand"})
        EXPECT_EQ(signature(*d.find(name)), edit) << name;
    EXPECT_EQ(signature(*d.find("AddOppositeCombDemand")), signature(*d.find("AddOppositeDemand")));
}

TEST(IBrovServerDescription, StateChangingCallsAreExactlyTheMarkedOnes) {
    // Comparing whole sets catches both a flag that is missing and one that was added, while the
    // order of the operations plays no part. A name is no guide to the flag: Check_Current_Log is
    // in the set too. A new operation with changesState set has to be added here.
    const std::set<std::string> expected = {
        "DelAlterDemand", "SetPeriod", "SetPeriodState", "EditEngDemand", "EditEngCombinedDemand",
        "AddOppositeDemand", "AddOppositeCombDemand", "AddAlterDemand", "AddAlterCombDemand", "WithdrawDemand",
        "NoDemandForDeal", "FixedDeals", "NoFixedDeals", "SetTraderTime", "SetSessionStage", "Del_Deal",
        "DelLastBuyDemandById", "SendMessage", "SetControlDeposit", "SetExcludedDepositFirm",
        "SetControlActiveSession", "User_LogOff", "ResetConnsection", "Check_Current_Log"};
    std::set<std::string> marked;
    for (const soap::OperationDesc& op : IBrovServerDesc().operations)
        if (op.changesState)
            marked.emplace(op.name);
    EXPECT_EQ(marked, expected);
}

TEST(RemotableRecords, FieldCountsNamesAndNamespaces) {
    struct Case {
        // Refers to the descriptor itself rather than a copy, so the checks run on the object that
        // soapType() returns.
        const soap::TypeDesc& type;
        const char* name;
        const char* ns;
        std::size_t fields;
        const char* first;
        const char* last;
    };
    // TTraderHeader is the one record here in the interface's own namespace; the others use
    // urn:BrovServerClasses. Count, first and last name together reveal an added or dropped field,
    // but two inner fields that swap places go unnoticed by this table.
    const Case cases[] = {
        {TTraderHeader::soapType(), "TTraderHeader", "urn:BrovServerIntf", 7, "ID_Trader", "SessionKey"},
        {TSessionData::soapType(), "TSessionData", "urn:BrovServerClasses", 7, "s_ID_Stage_Session", "s_Date_Reg"},
        {TPeriodData::soapType(), "TPeriodData", "urn:BrovServerClasses", 15, "per_ID_Period",
         "per_Admission_Deposit"},
        {TGoodInfo::soapType(), "TGoodInfo", "urn:BrovServerClasses", 3, "p_ID_GOOD", "p_LOT_VALUE"},
        {TDemandInfo::soapType(), "TDemandInfo", "urn:BrovServerClasses", 48, "p_ID_Demand", "p_NAME_VAL_QUOTA"},
        {TDealInfo::soapType(), "TDealInfo", "urn:BrovServerClasses", 38, "p_ID_Deal", "p_NAME_VAL_QUOTA"},
        {TPaymentCondition::soapType(), "TPaymentCondition", "urn:BrovServerClasses", 16, "p_ID_GOOD",
         "p_P_C_TEXT"},
        {TDeliveryPeriod::soapType(), "TDeliveryPeriod", "urn:BrovServerClasses", 5, "p_STAT_TERM", "p_D_P_TEXT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.name, c.name);
        EXPECT_EQ(c.type.ns, c.ns) << c.name;
        EXPECT_EQ(c.type.kind, soap::Kind::Record) << c.name;
        // Has to come before front() and back(), which are undefined on an empty vector; as the
        // expected counts are all above zero, passing it proves there is a field to read.
        ASSERT_EQ(c.type.fields.size(), c.fields) << c.name;
        EXPECT_EQ(c.type.fields.front().name, c.first) << c.name;
        EXPECT_EQ(c.type.fields.back().name, c.last) << c.name;
    }
}

TEST(RemotableRecords, DemandInfoCarriesTheGoodsAsAnEncodedArray) {
    const soap::TypeDesc& demand = TDemandInfo::soapType();
    const int at = demand.indexOf("p_Arr_TGoodInfo");
    // Positions count from 0, so 41 is the 42nd of the 48 fields. The index is signed, and
    // asserting its value first makes the cast and the lookup below valid.
    ASSERT_EQ(at, 41);
    const soap::FieldDesc& f = demand.fields[std::size_t(at)];
    EXPECT_EQ(f.kind, soap::Kind::Array);
    ASSERT_NE(f.type, nullptr);
    EXPECT_EQ(f.type->name, "TArr_TGoodInfo");
    EXPECT_EQ(f.type->ns, "urn:BrovServerClasses");
    EXPECT_EQ(f.type->itemKind, soap::Kind::Record);
    // Compares addresses, not contents: the array must point to the very descriptor that
    // TGoodInfo::soapType() returns, and an equal copy would fail.
    EXPECT_EQ(f.type->item, &TGoodInfo::soapType());
    // Kinds around it, as declared: p_ACT_Trader_Value string before, p_OKSMT_MADE string after.
    EXPECT_EQ(demand.fields[40].name, "p_ACT_Trader_Value");
    EXPECT_EQ(demand.fields[42].name, "p_OKSMT_MADE");
    EXPECT_EQ(demand.fields[29].name, "p_ID_Fund");
    EXPECT_EQ(demand.fields[29].kind, soap::Kind::Int);
}

TEST(RecordInitialisers, ClearPaymentConditionKeepsTheDates) {
    // The fields set here hold values other than the ones expected after clearing, apart from the
    // two dates, so a field that the function forgets to reset shows up in the comparison.
    TPaymentCondition pc;
    pc.p_ID_GOOD = 5;
    pc.p_DEFERRED_DAY = 30;
    pc.p_PREPAYMENT_DATE = 45000.25;
    pc.p_DEFERRED_DATE = 45100.5;
    pc.p_ID_APPLICATION = 1;
    pc.p_P_C_TEXT = "предоплата";
    ClearPaymentCondition(pc);

    TPaymentCondition expected;
    // Twelve integer fields go to -1, the two dates keep what they had, p_ID_APPLICATION becomes 6
    // rather than -1, and the text returns to its default. That accounts for the 16 fields of the
    // record. The fractions .25 and .5 are exact in binary, so comparing the dates for equality is
    // sound.
    expected.p_ID_GOOD = expected.p_DELIVERIES = expected.p_PREPAYMENT = expected.p_PREPAYMENT_TERM = -1;
    expected.p_PREPAYMENT_MOMENT = expected.p_PREPAYMENT_DAY = expected.p_DEFERRED_1 = -1;
    expected.p_DEFERRED_TERM_1 = expected.p_DEFERRED_2 = expected.p_DEFERRED_TERM_2 = -1;
    expected.p_DEFERRED_MOMENT = expected.p_DEFERRED_DAY = -1;
    expected.p_PREPAYMENT_DATE = 45000.25;
    expected.p_DEFERRED_DATE = 45100.5;
    expected.p_ID_APPLICATION = 6;
    EXPECT_EQ(pc, expected);
}

TEST(RecordInitialisers, ClearDeliveryPeriod) {
    // The braces fill the fields in declaration order, so reordering the struct changes what this
    // sets. Unlike the payment condition, the two dates are reset here too, to -1.0.
    TDeliveryPeriod dp{3, 2, 45000.0, 45030.0, "самовывоз"};
    ClearDeliveryPeriod(dp);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping
    // and would split the macro argument at the commas.
    EXPECT_EQ(dp, (TDeliveryPeriod{-1, -1, -1.0, -1.0, ""}));
}

} // namespace
