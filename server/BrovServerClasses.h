/*
 * Declares the records that travel between terminal and trading server, each written once as a
 * list macro of type and name pairs that is then handed to VEMLO_SOAP_RECORD. The order of a list
 * is the order on the wire, so inserting, moving or retyping an entry changes the message for both
 * ends. TGoodInfo and its array come before TDemandInfo because that record holds a vector of them
 * in p_Arr_TGoodInfo. A new payment or delivery record starts with zeros, which is not the
 * unchosen state, so code that needs -1 there calls ClearPaymentCondition or ClearDeliveryPeriod
 * first.
 */
#pragma once
// Remotable records of the trading server and the header sent with every call, fields in wire order.
// Date-times are day counts (data/DayCount.h). Every member starts at 0 / empty.
#include "soap/Typed.h"

#include <string>
#include <vector>

// Header of every IBrovServer call.
#define TTRADERHEADER_FIELDS(F)                                                                             \
    F(int, ID_Trader)                                                                                       \
    F(int, ID_Firm)                                                                                         \
    F(int, ID_Naprav)                                                                                       \
    F(int, Session_ID)                                                                                      \
    F(int, Section_ID)                                                                                      \
    F(int, Role)                                                                                            \
    F(std::string, SessionKey)
// The header sits in the urn:BrovServerIntf namespace, while the data records below use
// urn:BrovServerClasses. Its soapType() is what server/BrovServerIntf.cpp gives the interface
// description as the header type, and both the client proxy and the server skeleton take this
// record as the template argument of their base class, so a change to the list reaches both sides
// of every call. The list is one macro joined by backslashes: an entry added after SessionKey
// needs a backslash on the SessionKey line, or it falls outside the macro.
VEMLO_SOAP_RECORD(TTraderHeader, "urn:BrovServerIntf", TTRADERHEADER_FIELDS)

#define TSESSIONDATA_FIELDS(F)                                                                              \
    F(int, s_ID_Stage_Session)                                                                              \
    F(int, s_ID_Type_Market)                                                                                \
    F(int, s_Stop)                                                                                          \
    F(int, s_ID_Session_Type)                                                                               \
    F(int, s_Complete)                                                                                      \
    F(std::string, s_NameSession)                                                                           \
    F(double, s_Date_Reg)
VEMLO_SOAP_RECORD(TSessionData, "urn:BrovServerClasses", TSESSIONDATA_FIELDS)

#define TPERIODDATA_FIELDS(F)                                                                               \
    F(int, per_ID_Period)                                                                                   \
    F(int, per_ID_Type_Period)                                                                              \
    F(int, per_ID_State)                                                                                    \
    F(double, per_Time_Begin)                                                                               \
    F(double, per_Time_Length)                                                                              \
    F(double, per_Time_Remaind)                                                                             \
    F(double, per_Time_Pause)                                                                               \
    F(double, per_Time_Period)                                                                              \
    F(double, per_Cur_Time)                                                                                 \
    F(double, per_Trade_Time)                                                                               \
    F(double, per_Sound_Time_Begin)                                                                         \
    F(std::string, per_Name_Type_Period)                                                                    \
    F(int, per_NCD_Sign)                                                                                    \
    F(int, per_Admission_Violation)                                                                         \
    F(int, per_Admission_Deposit)
VEMLO_SOAP_RECORD(TPeriodData, "urn:BrovServerClasses", TPERIODDATA_FIELDS)

#define TGOODINFO_FIELDS(F)                                                                                 \
    F(int, p_ID_GOOD)                                                                                       \
    F(double, p_PRICE)                                                                                      \
    F(double, p_LOT_VALUE)
VEMLO_SOAP_RECORD(TGoodInfo, "urn:BrovServerClasses", TGOODINFO_FIELDS)
VEMLO_SOAP_ARRAY(TGoodInfo, "TArr_TGoodInfo", "urn:BrovServerClasses")

#define TDEMANDINFO_FIELDS(F)                                                                               \
    F(int, p_ID_Demand)                                                                                     \
    F(int, p_ID_GOOD)                                                                                       \
    F(int, p_ID_Naprav)                                                                                     \
    F(int, p_BASE_GOOD)                                                                                     \
    F(int, p_Divide)                                                                                        \
    F(int, p_ID_CLIENT)                                                                                     \
    F(int, p_NUM_LOT)                                                                                       \
    F(double, p_START_PRICE)                                                                                \
    F(double, p_PRICE)                                                                                      \
    F(double, p_CUR_PRICE)                                                                                  \
    F(double, p_PRICE_STEP)                                                                                 \
    F(double, p_LOT_VALUE)                                                                                  \
    F(double, p_Remaind)                                                                                    \
    F(std::string, p_CODE_TNVED)                                                                            \
    F(std::string, p_SORT)                                                                                  \
    F(std::string, p_SIZE_GOOD)                                                                             \
    F(std::string, p_MARKA)                                                                                 \
    F(std::string, p_WOOD)                                                                                  \
    F(std::string, p_Location)                                                                              \
    F(std::string, p_DELIVERY_CONDITION)                                                                    \
    F(std::string, p_DELIVERY_PERIOD)                                                                       \
    F(std::string, p_USL_OPL)                                                                               \
    F(std::string, p_ADD_INFORMATION)                                                                       \
    F(std::string, p_NAME_GOOD)                                                                             \
    F(std::string, p_NAME_SH)                                                                               \
    F(std::string, p_NAME_ENG)                                                                              \
    F(std::string, p_RegNumClient)                                                                          \
    F(std::string, p_CUR_INCOTERM_DELIVERY)                                                                 \
    F(std::string, p_STANDART)                                                                              \
    F(int, p_ID_Fund)                                                                                       \
    F(std::string, p_CODE_VAL)                                                                              \
    F(int, p_ACT)                                                                                           \
    F(int, p_Leading)                                                                                       \
    F(int, p_ID_FIRM_BRANCH_SALER)                                                                          \
    F(int, p_ID_FIRM_BRANCH_BUYER)                                                                          \
    F(std::string, p_NAME_FIRM_BRANCH_SALER)                                                                \
    F(std::string, p_NAME_FIRM_BRANCH_BUYER)                                                                \
    F(std::string, p_ID_CLIENT_BUYER)                                                                       \
    F(std::string, p_ACT_Value)                                                                             \
    F(int, p_ACT_Trader)                                                                                    \
    F(std::string, p_ACT_Trader_Value)                                                                      \
    F(std::vector<TGoodInfo>, p_Arr_TGoodInfo)                                                              \
    F(std::string, p_OKSMT_MADE)                                                                            \
    F(double, p_START_RATE_BONUS_DISCOUNT)                                                                  \
    F(double, p_CUR_RATE_BONUS_DISCOUNT)                                                                    \
    F(double, p_PRICE_QUOTA)                                                                                \
    F(std::string, p_CODE_VAL_QUOTA)                                                                        \
    F(std::string, p_NAME_VAL_QUOTA)
VEMLO_SOAP_RECORD(TDemandInfo, "urn:BrovServerClasses", TDEMANDINFO_FIELDS)

#define TDEALINFO_FIELDS(F)                                                                                 \
    F(int, p_ID_Deal)                                                                                       \
    F(int, p_ID_GOOD)                                                                                       \
    F(int, p_NUM_DEAL)                                                                                      \
    F(int, p_ACT)                                                                                           \
    F(int, p_COMBINED_LOT)                                                                                  \
    F(double, p_LOT_VALUE)                                                                                  \
    F(double, p_PRICE)                                                                                      \
    F(double, p_SUM_DEAL)                                                                                   \
    F(double, p_PRICE_STEP)                                                                                 \
    F(std::string, p_PRICE_ED_IZM)                                                                          \
    F(std::string, p_REG_NUMBER)                                                                            \
    F(std::string, p_ADD_INFORMATION)                                                                       \
    F(std::string, p_STANDART)                                                                              \
    F(std::string, p_LOCATION)                                                                              \
    F(std::string, p_NAME_GOOD)                                                                             \
    F(std::string, p_CODE_TNVED)                                                                            \
    F(std::string, p_MARKA)                                                                                 \
    F(std::string, p_DELIVERY_CONDITION)                                                                    \
    F(std::string, p_SIZE_GOOD)                                                                             \
    F(std::string, p_DELIVERY_PERIOD)                                                                       \
    F(std::string, p_USL_OPL)                                                                               \
    F(std::string, p_NAME_ED_IZM)                                                                           \
    F(std::string, p_ED_IZM)                                                                                \
    F(std::string, p_WOOD)                                                                                  \
    F(std::string, p_DIAMETER)                                                                              \
    F(std::string, p_COMBINED_SORT)                                                                         \
    F(std::string, p_SORT)                                                                                  \
    F(std::string, p_VALUTA)                                                                                \
    F(std::string, p_INCOTERM_DELIVERY)                                                                     \
    F(std::string, p_FULL_NAME)                                                                             \
    F(std::string, p_Name_Fund)                                                                             \
    F(std::string, p_ACT_Value)                                                                             \
    F(double, p_SUM_ACT)                                                                                    \
    F(std::string, p_NAME_FINANCE)                                                                          \
    F(std::string, p_OKSMT_MADE)                                                                            \
    F(double, p_RATE_BONUS_DISCOUNT)                                                                        \
    F(double, p_PRICE_QUOTA)                                                                                \
    F(std::string, p_NAME_VAL_QUOTA)
VEMLO_SOAP_RECORD(TDealInfo, "urn:BrovServerClasses", TDEALINFO_FIELDS)

#define TPAYMENTCONDITION_FIELDS(F)                                                                         \
    F(int, p_ID_GOOD)                                                                                       \
    F(int, p_DELIVERIES)                                                                                    \
    F(int, p_PREPAYMENT)                                                                                    \
    F(int, p_PREPAYMENT_TERM)                                                                               \
    F(int, p_PREPAYMENT_MOMENT)                                                                             \
    F(int, p_PREPAYMENT_DAY)                                                                                \
    F(int, p_DEFERRED_1)                                                                                    \
    F(int, p_DEFERRED_TERM_1)                                                                               \
    F(int, p_DEFERRED_2)                                                                                    \
    F(int, p_DEFERRED_TERM_2)                                                                               \
    F(int, p_DEFERRED_MOMENT)                                                                               \
    F(int, p_DEFERRED_DAY)                                                                                  \
    F(double, p_PREPAYMENT_DATE)                                                                            \
    F(double, p_DEFERRED_DATE)                                                                              \
    F(int, p_ID_APPLICATION)                                                                                \
    F(std::string, p_P_C_TEXT)
VEMLO_SOAP_RECORD(TPaymentCondition, "urn:BrovServerClasses", TPAYMENTCONDITION_FIELDS)

#define TDELIVERYPERIOD_FIELDS(F)                                                                           \
    F(int, p_STAT_TERM)                                                                                     \
    F(int, p_DELIVERY_METHOD)                                                                               \
    F(double, p_DELIVERY_DATE_BEGIN)                                                                        \
    F(double, p_DELIVERY_DATE_END)                                                                          \
    F(std::string, p_D_P_TEXT)
VEMLO_SOAP_RECORD(TDeliveryPeriod, "urn:BrovServerClasses", TDELIVERYPERIOD_FIELDS)

// The "nothing chosen" state of the editors: the integer choices at -1, the application kind 6, no
// text; the two dates are left as they are.
void ClearPaymentCondition(TPaymentCondition& pc);
// Both choices and both dates at -1, no text.
void ClearDeliveryPeriod(TDeliveryPeriod& dp);
