#!/usr/bin/env python3
"""Calls a running stand-in exchange through zeep, a third-party SOAP tool, the way a trainer or an
integrator would: the WSDLs are loaded from the stand-in itself (no internet), then a trader logs in and
reads the server's clock, the live session, the current period and the first page of demands.

Usage: soap_client.py --url http://127.0.0.1:PORT [--login kovalev --password Prodavec-1] [--session 118]

Prints one line per call ("операция: результат") and ends with status 0; a refusal, a SOAP fault or a
stand-in that cannot be reached ends with status 1 and a line that says which call failed and why.
"""
import argparse
import datetime
import hashlib
import sys

TERMINAL_SOFTWARE_ID = "{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}"
DAY_ZERO = datetime.datetime(1899, 12, 30)


def password_hash(password):
    """The form in which the login service takes a password: MD5 of its Windows-1251 bytes, upper-case hex."""
    return hashlib.md5(password.strip().encode("cp1251")).hexdigest().upper()


def day_count_text(days):
    return (DAY_ZERO + datetime.timedelta(days=days)).strftime("%d.%m.%Y %H:%M:%S")


def client(base, name):
    import zeep
    from zeep.transports import Transport

    transport = Transport(timeout=20, operation_timeout=20)
    return zeep.Client(f"{base}/wsdl/{name}", transport=transport)


def trading_call(service, op, headers, **params):
    """One trading call; its values (zeep gives them under "body" when the answer has a header). Raises
    when the call says it failed (ErrCode other than 0)."""
    result = getattr(service, op)(**params, **headers)
    body = result["body"] if "body" in result else result
    code = body["ErrCode"] or 0
    if code:
        raise RuntimeError(f"{op}: отказ, код {code}: {body['ErrMsg'] or ''}")
    return body


def run(args, out):
    from zeep import xsd

    base = args.url.rstrip("/")
    login = client(base, "ILogin")
    now = login.service.GetServerDateTime()
    out(f"GetServerDateTime: {day_count_text(now)}")

    auth = {"Login": args.login, "Password": password_hash(args.password),
            "IDApplication": TERMINAL_SOFTWARE_ID, "ApplicationVersion": "1.0.0.1"}
    # An InOut record the caller has nothing to put in is left out: the server reads it as zero values.
    user = login.service.LoginByPassword(AuthorisationData=auth, AuthorizedUserData=xsd.SkipValue)
    out(f"LoginByPassword: трейдер {user.IDTrader}, фирма {user.IDFirm}, роль {user.IDRole}")

    trading = client(base, "IBrovServer")
    header = trading.get_element("{urn:BrovServerIntf}TTraderHeader")(
        ID_Trader=user.IDTrader, ID_Firm=user.IDFirm, ID_Naprav=0, Session_ID=args.session, Section_ID=3,
        Role=user.IDRole, SessionKey=user.SessionKey)
    headers = {"_soapheaders": [header]}

    session = trading_call(trading.service, "GetSessionState", headers, SessionData=xsd.SkipValue, ErrMsg="",
                           ErrCode=0)
    out(f"GetSessionState: сессия {args.session}, «{session['SessionData']['s_NameSession']}»")

    period = trading_call(trading.service, "GetPeriodState", headers, PeriodData=xsd.SkipValue, ErrMsg="",
                          ErrCode=0)["PeriodData"]
    out(f"GetPeriodState: период {period['per_ID_Type_Period']}, состояние {period['per_ID_State']}")

    page = trading_call(trading.service, "GetFilterDemands", headers,
                        v_Size=args.rows, v_Frame_Num=1, v_Num_Lot=0, v_OrderBy=0, v_Flt=0, v_Lot_Value=0.0,
                        v_Price=0.0, v_Name_Good="", v_Sort="", v_Delivery_Condition="", v_Unit="", v_Currency="",
                        Response="", ErrMsg="", ErrCode=0)
    rows = [r for r in (page["Response"] or "").split("\n") if r]
    out(f"GetFilterDemands: строк {len(rows)}")
    for r in rows[:3]:
        fields = r.split("\t")
        out(f"  лот {fields[5] if len(fields) > 5 else '?'}: {fields[6] if len(fields) > 6 else ''}")


def main():
    p = argparse.ArgumentParser(description="Вызовы учебной биржи через zeep")
    p.add_argument("--url", required=True, help="адрес биржи, например http://127.0.0.1:8080")
    p.add_argument("--login", default="kovalev")
    p.add_argument("--password", default="Prodavec-1")
    p.add_argument("--session", type=int, default=118)
    p.add_argument("--rows", type=int, default=5)
    args = p.parse_args()
    try:
        import zeep  # noqa: F401
    except ImportError:
        print("Не установлен python3-zeep (scripts/setup.sh ставит его)", file=sys.stderr)
        return 1
    try:
        run(args, lambda line: print(line, flush=True))
    except Exception as e:  # a fault, a refusal or no connection: say which and stop
        print(f"Ошибка: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
