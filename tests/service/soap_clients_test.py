#!/usr/bin/python3
"""kvo-service's SOAP endpoint through two independent SOAP stacks from Debian: zeep over the
SOAP 1.2 binding and suds over the SOAP 1.1 binding of the service's own WSDL, each calling the
three operations against a real service on 127.0.0.1.

Usage: soap_clients_test.py KVO_SERVICE_PROGRAM"""
import json
import logging
import subprocess
import sys
import tempfile
import unittest

import suds
import suds.client
import zeep

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else "kvo-service"
SESSION = "<session><session_id>{}</session_id><computer_id>c</computer_id></session>"
SCORE_REQUEST = ("<system><group id=\"71060\" index=\"0\"><vendor_id>0</vendor_id>"
                 "<device_id>0</device_id><value>Debian GNU/Linux 12</value></group></system>")


class SoapClientsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.TemporaryDirectory()
        cls.service = subprocess.Popen(
            [PROGRAM, "--listen", "127.0.0.1:0", "--data", cls.data.name],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.service.stdout.readline()
        if "listening on" not in line:
            cls.service.kill()
            raise RuntimeError("kvo-service did not start: " + line)
        cls.base = "http://" + line.split()[-1]
        cls.endpoint = cls.base + "/kelvora.ws/KVOWebService.asmx"

    @classmethod
    def tearDownClass(cls):
        cls.service.terminate()
        cls.service.wait(timeout=10)
        cls.data.cleanup()

    def stored_sessions(self):
        reports = subprocess.run([PROGRAM, "reports", "--data", self.data.name],
                                 capture_output=True, text=True, timeout=30, check=True)
        return {json.loads(line)["session_id"] for line in reports.stdout.splitlines()}

    def test_zeep_over_soap_1_2(self):
        client = zeep.Client(self.endpoint + "?WSDL")
        service = client.bind("KVOWebService", "KVOWebServiceSoap12")
        self.assertIn("<test id=\"3d-game\"", service.ReqXml(data="3d-game"))
        self.assertIn("<group id=\"71060\"", service.ScoreSysInfo(data=SCORE_REQUEST))
        self.assertEqual(service.LoadXmlDoc(type="s", data=SESSION.format("zeep-1")), "OK")
        with self.assertRaises(zeep.exceptions.Fault):
            service.LoadXmlDoc(type="x", data="<session/>")
        self.assertIn("zeep-1", self.stored_sessions())

    def test_suds_over_soap_1_1(self):
        client = suds.client.Client(self.endpoint + "?WSDL", cache=None)
        client.set_options(port="KVOWebServiceSoap")
        self.assertIn("<test id=\"3d-game\"", client.service.ReqXml("3d-game"))
        self.assertIn("<group id=\"71060\"", client.service.ScoreSysInfo(SCORE_REQUEST))
        self.assertEqual(client.service.LoadXmlDoc("s", SESSION.format("suds-1")), "OK")
        with self.assertRaises(suds.WebFault) as fault:
            client.service.LoadXmlDoc("x", "<session/>")
        self.assertEqual(fault.exception.fault.faultcode, "soap:Client")
        self.assertIn("suds-1", self.stored_sessions())


if __name__ == "__main__":
    logging.disable(logging.WARNING)
    unittest.main(verbosity=2)
