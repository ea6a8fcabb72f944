#!/usr/bin/env python3
"""Third-party SOAP tools against a fresh stand-in exchange on loopback: zeep (through
scripts/soap_client.py) and suds load the WSDLs without the internet and call the services; requests in
other tools' styles are read, and what the real servers refuse is refused with the SOAP 1.1 fault.

Usage: interop_test.py --exchange <vemlo-exchange> --script <scripts/soap_client.py>
"""
import argparse
import hashlib
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

ARGS = None
TERMINAL_SOFTWARE_ID = "{6F1C2A9E-3B7D-4E58-9A41-2C0D5B7E8F13}"
ENV11 = "http://schemas.xmlsoap.org/soap/envelope/"
ENV12 = "http://www.w3.org/2003/05/soap-envelope"


class StandIn:
    """The built stand-in on an ephemeral loopback port with a fresh store; stopped on exit."""

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.proc = subprocess.Popen([ARGS.exchange, "--port", "0", "--db", os.path.join(self.dir.name, "x.db")],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        deadline = time.monotonic() + 30
        self.port = None
        while time.monotonic() < deadline and self.port is None:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line.strip())
            if m:
                self.port = int(m.group(1))
        if self.port is None:
            self.__exit__()
            raise RuntimeError("the stand-in exchange did not start")
        self.base = f"http://127.0.0.1:{self.port}"
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.dir.cleanup()


def post(url, body, action="", content_type="text/xml; charset=utf-8"):
    """(status, text) of a raw POST."""
    req = urllib.request.Request(url, data=body.encode("utf-8"), method="POST",
                                 headers={"Content-Type": content_type, "SOAPAction": action})
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            return r.status, r.read().decode("utf-8")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8")


def no_internet():
    """Any name lookup fails while the tools load the WSDLs: only loopback may be reached."""
    real = socket.getaddrinfo

    def only_loopback(host, *a, **k):
        if host not in ("127.0.0.1", "localhost", "::1"):
            raise OSError(f"no internet in this test (asked for {host})")
        return real(host, *a, **k)

    socket.getaddrinfo = only_loopback


class Interop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        no_internet()
        cls.ex = StandIn().__enter__()
        cls.login_url = cls.endpoint("ILogin")
        cls.trading_url = cls.endpoint("IBrovServer")

    @classmethod
    def tearDownClass(cls):
        cls.ex.__exit__()

    @classmethod
    def endpoint(cls, name):
        with urllib.request.urlopen(f"{cls.ex.base}/wsdl/{name}", timeout=20) as r:
            wsdl = r.read().decode("utf-8")
        return re.search(r'<soap:address location="([^"]+)"', wsdl).group(1)

    def login_raw(self, params, roots=""):
        body = (f'<s:Envelope xmlns:s="{ENV11}" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                f'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><s:Body>'
                f'<m:LoginByPassword xmlns:m="urn:LoginIntf-ILogin">{params}</m:LoginByPassword>{roots}'
                f'</s:Body></s:Envelope>')
        return post(self.login_url, body)

    def test_the_zeep_script_calls_the_stand_in(self):
        r = subprocess.run([sys.executable, ARGS.script, "--url", self.ex.base, "--rows", "3"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr + r.stdout)
        lines = r.stdout.splitlines()
        ops = [line.split(":")[0] for line in lines if not line.startswith(" ")]
        self.assertEqual(ops, ["GetServerDateTime", "LoginByPassword", "GetSessionState", "GetPeriodState",
                               "GetFilterDemands"])
        self.assertRegex(lines[0], r"^GetServerDateTime: \d\d\.\d\d\.20\d\d ")  # not 30.12.1899
        self.assertRegex(lines[1], r"^LoginByPassword: трейдер [1-9]\d*, фирма [1-9]")
        self.assertIn("сессия 118, «", lines[2])

    def test_the_zeep_script_reports_a_refusal(self):
        r = subprocess.run([sys.executable, ARGS.script, "--url", self.ex.base, "--password", "wrong"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Ошибка", r.stderr)

    def test_suds_loads_both_wsdls_and_calls(self):
        from suds.client import Client
        login = Client(f"{self.ex.base}/wsdl/ILogin", timeout=20, cache=None)
        names = {m.name for m in login.wsdl.services[0].ports[0].methods.values()}
        self.assertTrue({"GetServerDateTime", "LoginByPassword", "GetTempKey"} <= names, names)
        trading = Client(f"{self.ex.base}/wsdl/IBrovServer", timeout=20, cache=None)
        self.assertGreaterEqual(len(trading.wsdl.services[0].ports[0].methods), 78)

        now = login.service.GetServerDateTime()
        self.assertGreater(now, 40000.0)  # a day count of this century
        auth = login.factory.create("{urn:LoginClasses}TAuthorisationData")
        auth.Login = "kovalev"
        auth.Password = hashlib.md5("Prodavec-1".encode("cp1251")).hexdigest().upper()
        auth.IDApplication = TERMINAL_SOFTWARE_ID
        auth.ApplicationVersion = "1.0.0.1"
        # suds writes a field left unset as an empty element, which is no number: give the InOut record
        # the zero values the terminal sends.
        blank = login.factory.create("{urn:LoginClasses}TAuthorizedUserData")
        for name in ("IDTrader", "IDFirm", "IDRole", "ErrorCode"):
            setattr(blank, name, 0)
        for name in ("SessionKey", "WarningMessage", "IDLanguage"):
            setattr(blank, name, "")
        user = login.service.LoginByPassword(auth, blank)
        self.assertTrue(user.SessionKey)
        self.assertGreater(user.IDTrader, 0)

        # The header as the WSDL's header element: suds writes it in its namespace.
        header = trading.factory.create("{urn:BrovServerIntf}TTraderHeader")
        header.ID_Trader, header.ID_Firm, header.ID_Naprav = user.IDTrader, user.IDFirm, 0
        header.Session_ID, header.Section_ID, header.Role, header.SessionKey = 118, 3, user.IDRole, user.SessionKey
        trading.set_options(soapheaders=header)
        period = trading.factory.create("{urn:BrovServerClasses}TPeriodData")
        for name, _ in period:
            setattr(period, name, "" if name == "per_Name_Type_Period" else 0)
        answer = trading.service.GetPeriodState(period, "", 0)
        self.assertEqual(answer.ErrCode, 0, answer.ErrMsg)
        self.assertGreater(answer.PeriodData.per_Cur_Time, 40000.0)
        self.assertTrue(answer.PeriodData.per_Name_Type_Period)

    def test_requests_in_other_tools_styles_are_read_alike(self):
        password = hashlib.md5("Prodavec-1".encode("cp1251")).hexdigest().upper()
        fields = (f"<Login>kovalev</Login><Password>{password}</Password>"
                  f"<IDApplication>{TERMINAL_SOFTWARE_ID}</IDApplication><ApplicationVersion>1</ApplicationVersion>")
        typed = (f'<Login xsi:type="xsd:string">kovalev</Login><Password xsi:type="xsd:string">{password}</Password>'
                 f'<IDApplication xsi:type="xsd:string">{TERMINAL_SOFTWARE_ID}</IDApplication>'
                 f'<ApplicationVersion xsi:type="xsd:string">1</ApplicationVersion>')
        cases = [
            ("inline, no xsi:type", f"<AuthorisationData>{fields}</AuthorisationData>", ""),
            ("inline, xsi:type", f'<AuthorisationData xsi:type="c:TAuthorisationData" '
                                 f'xmlns:c="urn:LoginClasses">{typed}</AuthorisationData>', ""),
            ("multi-reference", '<AuthorisationData href="#1"/>',
             f'<c:TAuthorisationData id="1" xmlns:c="urn:LoginClasses">{fields}</c:TAuthorisationData>'),
        ]
        for name, params, roots in cases:
            with self.subTest(name):
                status, text = self.login_raw(params, roots)
                self.assertEqual(status, 200, text)
                self.assertRegex(text, r"<SessionKey[^>]*>[0-9A-F]{16,}</SessionKey>")

    def test_what_the_real_servers_refuse_is_refused(self):
        ping = '<m:GetServerDateTime xmlns:m="urn:LoginIntf-ILogin"/>'
        cases = [
            ("SOAP 1.2 envelope", f'<e:Envelope xmlns:e="{ENV12}"><e:Body>{ping}</e:Body></e:Envelope>',
             "VersionMismatch"),
            ("call in another namespace", f'<s:Envelope xmlns:s="{ENV11}"><s:Body>'
                                          '<m:GetServerDateTime xmlns:m="urn:Other"/></s:Body></s:Envelope>', "Client"),
            ("call without a namespace", f'<s:Envelope xmlns:s="{ENV11}"><s:Body><GetServerDateTime/>'
                                         '</s:Body></s:Envelope>', "Client"),
        ]
        for name, body, code in cases:
            with self.subTest(name):
                status, text = post(self.login_url, body)
                self.assertEqual(status, 500, text)
                self.assertRegex(text, rf"<faultcode>[^<:]*:?{code}</faultcode>")
                self.assertIn("<faultstring>Неверный запрос SOAP: ", text)

        header = ('<h:TTraderHeader xmlns:h="urn:Wrong"><ID_Trader>1</ID_Trader></h:TTraderHeader>')
        status, text = post(self.trading_url, f'<s:Envelope xmlns:s="{ENV11}"><s:Header>{header}</s:Header><s:Body>'
                                              '<m:GetPeriodState xmlns:m="urn:BrovServerIntf-IBrovServer"/>'
                                              '</s:Body></s:Envelope>')
        self.assertEqual(status, 500, text)
        self.assertIn("заголовок 'TTraderHeader' в пространстве имён 'urn:Wrong'", text)

    def test_the_encoding_schema_is_served_and_named(self):
        with urllib.request.urlopen(f"{self.ex.base}/wsdl/IBrovServer", timeout=20) as r:
            wsdl = r.read().decode("utf-8")
        locations = set(re.findall(r'<xs:import namespace="http://schemas.xmlsoap.org/soap/encoding/" '
                                   r'schemaLocation="([^"]+)"/>', wsdl))
        self.assertEqual(locations, {f"{self.ex.base}/wsdl/soap-encoding.xsd"})
        with urllib.request.urlopen(locations.pop(), timeout=20) as r:
            schema = r.read().decode("utf-8")
        for part in ('targetNamespace="http://schemas.xmlsoap.org/soap/encoding/"', '<xs:complexType name="Array">',
                     '<xs:attribute name="arrayType"'):
            self.assertIn(part, schema)


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--exchange", required=True)
    p.add_argument("--script", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
