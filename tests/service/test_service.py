#!/usr/bin/python3
"""Self-test of the stand-in service: it is started as tests start it, over HTTPS
with its own CA, and driven through its control API."""

import asyncio
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest

import aiohttp

HERE = os.path.dirname(os.path.abspath(__file__))


def start_service(*args):
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "service.py"), "--stop-on-eof", *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line:
        proc.wait(5)
        raise RuntimeError(f"service did not start (exit {proc.returncode})")
    return proc, json.loads(line)


def stop_service(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdin.close()
    proc.stdout.close()


class ServiceTest(unittest.IsolatedAsyncioTestCase):
    @classmethod
    def setUpClass(cls):
        cls.log_dir = tempfile.TemporaryDirectory()
        cls.log_path = os.path.join(cls.log_dir.name, "requests.jsonl")
        cls.proc, cls.info = start_service("--log", cls.log_path)
        cls.base = cls.info["url"]

    @classmethod
    def tearDownClass(cls):
        stop_service(cls.proc)
        cls.log_dir.cleanup()

    async def asyncSetUp(self):
        self.tls = ssl.create_default_context(cafile=self.info["ca"])
        self.http = aiohttp.ClientSession(connector=aiohttp.TCPConnector(ssl=self.tls))
        await self.call("POST", "/__control/reset")

    async def asyncTearDown(self):
        await self.http.close()

    async def call(self, method, path, body=None, token=None, base=None, raw=False, headers=None, **kw):
        headers = dict(headers or {}, **({"Authorization": f"Bearer {token}"} if token else {}))
        async with self.http.request(method, (base or self.base) + path, json=body, headers=headers, **kw) as r:
            data = await r.read()
            is_json = r.headers.get("Content-Type", "").startswith("application/json") and data and not raw
            return r.status, (json.loads(data) if is_json else data), r.headers

    async def sign_in(self, username="agent", password="secret"):
        status, body, _ = await self.call("POST", "/api/auth/login", {"username": username, "password": password})
        self.assertEqual(status, 200, body)
        return body["token"]

    async def test_tls_with_the_generated_ca_by_address_and_name(self):
        port = self.info["port"]
        for host in ("127.0.0.1", "localhost"):
            status, body, headers = await self.call("GET", "/healthz", base=f"https://{host}:{port}")
            self.assertEqual((status, body), (200, {"ok": True}), host)
            self.assertEqual(headers["Access-Control-Allow-Origin"], "*")
        # Without the CA the certificate is not trusted: the client really checks it.
        async with aiohttp.ClientSession() as plain:
            with self.assertRaises(aiohttp.ClientConnectorCertificateError):
                await plain.get(self.base + "/healthz")

    async def test_healthz_fault_and_cors_on_failures(self):
        await self.call("POST", "/__control/fault", {"path": "/healthz", "status": 500})
        status, body, headers = await self.call("GET", "/healthz")
        self.assertEqual(status, 500)
        self.assertEqual(body["code"], "fault")
        self.assertIn("X-UI-Lang", headers["Access-Control-Allow-Headers"])
        await self.call("POST", "/__control/fault", {"path": "/healthz"})
        self.assertEqual((await self.call("GET", "/healthz"))[0], 200)
        # A browser's preflight for a call with a bearer token.
        status, _, headers = await self.call("OPTIONS", "/api/agent/availability",
                                             headers={"Access-Control-Request-Headers": "authorization"})
        self.assertEqual(status, 204)
        self.assertIn("Authorization", headers["Access-Control-Allow-Headers"])

    async def test_a_held_request_waits_until_let_go(self):
        await self.call("POST", "/__control/fault", {"path": "/healthz", "hold": True})
        held = asyncio.ensure_future(self.call("GET", "/healthz"))
        status, body, _ = await self.call("GET", "/__control/held?path=/healthz&min=1&timeout=10")
        self.assertEqual(body, {"held": 1})
        self.assertFalse(held.done())
        await self.call("POST", "/__control/let-go", {"path": "/healthz"})
        self.assertEqual((await asyncio.wait_for(held, 10))[0], 200)
        # The fault is gone with the hold: the next request is answered at once.
        self.assertEqual((await self.call("GET", "/healthz"))[0], 200)

    async def test_trickles(self):
        """Below 10 bytes a second a body comes a byte at a time at its rate, an answer as well as
        an endless hostile body; only a lower bound on the time is a property of the service."""
        loop = asyncio.get_running_loop()
        await self.call("PUT", "/__control/release", {"raw": "abcde", "status": 200})
        await self.call("POST", "/__control/fault", {"path": "/api/desktop/latest", "rate": 2})
        started = loop.time()
        status, data, _ = await self.call("GET", "/api/desktop/latest", raw=True)
        self.assertEqual((status, data), (200, b"abcde"))
        self.assertGreaterEqual(loop.time() - started, 2.0)  # the 5th byte comes 2 s after the 1st

        await self.call("POST", "/__control/fault", {"path": "/releases/x.run", "endless": 1 << 30, "rate": 4})
        async with self.http.get(self.base + "/releases/x.run") as r:
            self.assertIsNone(r.content_length)
            started = loop.time()
            got = await r.content.readexactly(5)
            self.assertGreaterEqual(loop.time() - started, 0.75)  # 5 bytes at 4 a second, the 1st at once
        self.assertEqual(got, b"\0" * 5)

        # A client that leaves early: each log entry says when its answer ended, and the endless
        # one how much was written.
        async with self.http.get(self.base + "/api/desktop/latest") as r:
            await r.content.readexactly(1)
        ended = {}
        for path in ("/api/desktop/latest", "/releases/x.run"):
            for _ in range(100):
                _, log, _ = await self.call("GET", "/__control/log?path=" + path)
                if all("ended" in e for e in log["items"]):
                    break
                await asyncio.sleep(0.1)
            self.assertTrue(all("ended" in e for e in log["items"]), log)
            ended[path] = log["items"]
        self.assertEqual(["finished" in e for e in ended["/api/desktop/latest"]], [True, False])
        self.assertGreaterEqual(ended["/releases/x.run"][-1]["sent"], 5)

    async def test_a_fault_of_one_method(self):
        token = await self.sign_in()
        await self.call("POST", "/__control/fault", {"path": "/api/agent/availability", "status": 503,
                                                     "method": "put"})
        status, body, _ = await self.call("PUT", "/api/agent/availability", {"availability": 1}, token=token)
        self.assertEqual((status, body["code"]), (503, "fault"))
        # The other methods of the path, and the preflight, are answered as ever.
        self.assertEqual((await self.call("GET", "/api/agent/availability", token=token))[:2],
                         (200, {"availability": 0}))
        self.assertEqual((await self.call("OPTIONS", "/api/agent/availability"))[0], 204)
        await self.call("POST", "/__control/fault", {"path": "/api/agent/availability"})
        status, body, _ = await self.call("PUT", "/api/agent/availability", {"availability": 1}, token=token)
        self.assertEqual((status, body), (200, {"availability": 1}))

    async def test_sign_in(self):
        cases = [  # username, password, status, role
            ("agent", "secret", 200, "2"),
            ("admin", "secret", 200, "1"),
            ("agent", "wrong", 401, None),
            ("nobody", "secret", 401, None),
        ]
        for username, password, want_status, want_role in cases:
            with self.subTest(username=username, password=password):
                status, body, _ = await self.call("POST", "/api/auth/login",
                                                  {"username": username, "password": password})
                self.assertEqual(status, want_status)
                if want_role:
                    self.assertEqual(body["role"], want_role)
                    self.assertIs(body["must_change_password"], False)
                    self.assertTrue({"token", "name", "user_id"} <= body.keys())
                else:
                    self.assertTrue(body["message"])
                    self.assertEqual(body["code"], "bad_credentials")

    async def test_agent_area_needs_a_valid_bearer_token(self):
        token = await self.sign_in()
        for bad in (None, "tok-forged"):
            status, body, _ = await self.call("GET", "/api/agent/unread-summary", token=bad)
            self.assertEqual((status, body["code"]), (401, "unauthorized"))
        await self.call("POST", "/__control/state", {"unread": 4})
        self.assertEqual((await self.call("GET", "/api/agent/unread-summary", token=token))[1],
                         {"unread_conversations": 4})
        self.assertEqual((await self.call("GET", "/api/auth/me", token=token))[1]["user_id"], 7)
        # A refreshed token replaces the old one.
        _, body, _ = await self.call("POST", "/api/auth/refresh", token=token)
        self.assertEqual((await self.call("GET", "/api/auth/me", token=token))[0], 401)
        self.assertEqual((await self.call("GET", "/api/auth/me", token=body["token"]))[0], 200)

    async def test_availability_round_trip_and_bad_values(self):
        token = await self.sign_in()
        self.assertEqual((await self.call("PUT", "/api/agent/availability", {"availability": 1}, token))[0], 200)
        self.assertEqual((await self.call("GET", "/api/agent/availability", token=token))[1], {"availability": 1})
        for bad in (3, "1", True, None):
            with self.subTest(value=bad):
                status, _, _ = await self.call("PUT", "/api/agent/availability", {"availability": bad}, token)
                self.assertEqual(status, 400)
        self.assertEqual((await self.call("GET", "/api/agent/availability", token=token))[1], {"availability": 1})

    async def test_upload_then_message_pointing_at_it(self):
        token = await self.sign_in()
        form = aiohttp.FormData()
        form.add_field("file", b"\x89PNG\r\n\x1a\nfake", filename="shot.png", content_type="image/png")
        status, up, _ = await self.call("POST", "/api/agent/upload", data=form, token=token)
        self.assertEqual(status, 200, up)
        self.assertEqual((up["orig_name"], up["mime"]), ("shot.png", "image/png"))
        status, msg, _ = await self.call("POST", "/api/agent/conversations/1/messages",
                                         {"content": up["orig_name"], "content_type": 1, "file_id": up["id"]}, token)
        self.assertEqual(status, 200, msg)
        _, thread, _ = await self.call("GET", "/api/agent/conversations/1/messages", token=token)
        self.assertEqual(thread["items"][-1]["id"], msg["id"])
        _, raw, _ = await self.call("GET", f"/__control/uploads/{up['id']}")
        self.assertEqual(raw, b"\x89PNG\r\n\x1a\nfake")
        # A message may not point at a file that was never uploaded, nor go to an unknown conversation.
        self.assertEqual((await self.call("POST", "/api/agent/conversations/1/messages",
                                          {"content": "x", "content_type": 2, "file_id": "404"}, token))[0], 400)
        self.assertEqual((await self.call("GET", "/api/agent/conversations/99/messages", token=token))[0], 404)

    async def test_websocket_auth_and_pushed_frames(self):
        token = await self.sign_in()
        ws_url = self.base.replace("https", "wss") + "/ws/agent"
        async with self.http.ws_connect(ws_url) as ws:
            await ws.send_json({"t": "auth", "d": {"token": token}})
            _, count, _ = await self.call("GET", "/__control/sockets?min=1&timeout=10")
            self.assertEqual(count, {"count": 1})
            frame = {"t": "msg.new", "d": {"id": 501, "conversation_id": 1, "sender_kind": 0, "content": "hi"}}
            self.assertEqual((await self.call("POST", "/__control/push", frame))[1], {"sent": 1})
            self.assertEqual(await ws.receive_json(timeout=10), frame)
            await ws.send_json({"t": "sync", "d": {"last_msg_id": 21}})
            batch = await ws.receive_json(timeout=10)
            self.assertEqual(batch["t"], "sync.batch")
            self.assertEqual([m["id"] for m in batch["d"]["items"]], [22, 23])
        # A socket whose token is not valid is closed and never gets frames.
        async with self.http.ws_connect(ws_url) as ws:
            await ws.send_json({"t": "auth", "d": {"token": "tok-forged"}})
            msg = await ws.receive(timeout=10)
            self.assertEqual((msg.type, ws.close_code), (aiohttp.WSMsgType.CLOSE, 4001))
        _, frames, _ = await self.call("GET", "/__control/log?path=/ws/agent")
        self.assertEqual([e["frame"]["t"] for e in frames["items"] if e["method"] == "WS"], ["auth", "sync", "auth"])

    async def test_update_answer_and_installer(self):
        query = "/api/desktop/latest?platform=windows&arch=x86_64&version=1.0.3%2Bbuild"
        status, body, _ = await self.call("GET", query)
        self.assertEqual((status, body), (204, b""))

        installer = os.urandom(200_000)
        _, put, _ = await self.call("PUT", "/__control/installers/veltar-1.0.4-setup.exe", data=installer)
        answer = {"version": "v1.0.4", "notes": "Fixes", "force": True,
                  "platforms": {"windows-x86_64": {"url": "{base}/releases/veltar-1.0.4-setup.exe",
                                                   "signature": "c2ln"}}}
        await self.call("PUT", "/__control/release", {"answer": answer})
        status, body, _ = await self.call("GET", query)
        self.assertEqual(status, 200)
        url = body["platforms"]["windows-x86_64"]["url"]
        self.assertEqual(url, put["url"])
        status, data, headers = await self.call("GET", url[len(self.base):], base=self.base)
        self.assertEqual((status, data, headers["Content-Type"]), (200, installer, "application/octet-stream"))
        self.assertEqual((await self.call("GET", "/releases/missing.exe"))[0], 404)

        # Broken answers for the client's failure paths.
        await self.call("PUT", "/__control/release", {"raw": "[1, 2", "status": 200})
        self.assertEqual((await self.call("GET", query, raw=True))[1], b"[1, 2")
        await self.call("PUT", "/__control/release", {"status": 503})
        self.assertEqual((await self.call("GET", query))[0], 503)
        # A download that breaks off after part of the body.
        await self.call("POST", "/__control/fault", {"path": "/releases/veltar-1.0.4-setup.exe", "cut_after": 1000})
        with self.assertRaises(aiohttp.ClientPayloadError):
            await self.call("GET", "/releases/veltar-1.0.4-setup.exe")

        # A slow download: the log entry is there while it runs, marked finished after the
        # last byte, and the body arrives whole.
        await self.call("POST", "/__control/fault", {"path": "/releases/veltar-1.0.4-setup.exe", "rate": 400_000})
        async with self.http.get(self.base + "/releases/veltar-1.0.4-setup.exe") as r:
            first = await r.content.readexactly(1000)
            _, running, _ = await self.call("GET", "/__control/log?path=/releases/veltar-1.0.4-setup.exe")
            self.assertNotIn("finished", running["items"][-1])
            rest = await r.read()
        self.assertEqual(first + rest, installer)
        _, done, _ = await self.call("GET", "/__control/log?path=/releases/veltar-1.0.4-setup.exe")
        self.assertIn("finished", done["items"][-1])
        self.assertEqual((await self.call("POST", "/__control/fault", {"path": "/x", "rate": 0}))[0], 400)
        await self.call("POST", "/__control/fault", {"path": "/releases/veltar-1.0.4-setup.exe"})

        # The log keeps the query as sent, so a test can check how the version was encoded.
        _, log, _ = await self.call("GET", "/__control/log?path=/api/desktop/latest")
        self.assertEqual(log["items"][0]["raw_query"], query.split("?", 1)[1])
        self.assertEqual(log["items"][0]["query"]["version"], "1.0.3+build")
        with open(self.log_path) as f:
            lines = [json.loads(line) for line in f]
        self.assertIn(query.split("?", 1)[1], [e.get("raw_query") for e in lines])


class PlainHttpTest(unittest.TestCase):
    def test_http_mode_and_healthz_status_option(self):
        proc, info = start_service("--http", "--healthz-status", "503")
        try:
            self.assertIsNone(info["ca"])
            self.assertTrue(info["url"].startswith("http://127.0.0.1:"))

            async def probe():
                async with aiohttp.ClientSession() as s, s.get(info["url"] + "/healthz") as r:
                    return r.status

            self.assertEqual(asyncio.run(probe()), 503)
        finally:
            stop_service(proc)
        self.assertEqual(proc.returncode, 0)


if __name__ == "__main__":
    unittest.main()
