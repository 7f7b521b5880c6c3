#!/usr/bin/python3
"""Stand-in of the customer-service service, for tests and local trials.

It answers the part of the HTTP API, the WebSocket channel and the update
endpoint that the desktop program and its web client use, over HTTPS on
loopback with a CA made at start-up (or plain HTTP with --http). Tests steer it
through /__control/ (loopback only). When ready it prints one JSON line on
stdout: {"port": N, "url": "...", "ca": path-or-null}.

Run: /usr/bin/python3 tests/service/service.py [--port 0] [--http] [--certs DIR]
     [--log FILE] [--healthz-status N] [--stop-on-eof]
"""

import argparse
import asyncio
import copy
import hashlib
import ipaddress
import json
import logging
import mimetypes
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from aiohttp import WSMsgType, web

AGENT, ADMIN = "2", "1"

DEFAULT_USERS = {
    "agent": {"password": "secret", "role": AGENT, "name": "Agent Smith", "user_id": 7,
              "must_change_password": False},
    "admin": {"password": "secret", "role": ADMIN, "name": "Admin Ada", "user_id": 1,
              "must_change_password": False},
}

DEFAULT_CONVERSATIONS = [
    {"id": 1, "visitor_name": "Visitor Lena", "last_message": "Hello, is anyone there?", "unread": 1},
    {"id": 2, "visitor_name": "Visitor Tom", "last_message": "Thanks, that helped", "unread": 0},
]

DEFAULT_MESSAGES = {
    1: [{"id": 11, "sender_kind": 0, "content": "Hello, is anyone there?", "content_type": 0,
         "created_at": "2024-05-01T09:00:00Z"}],
    2: [{"id": 21, "sender_kind": 0, "content": "How do I reset my password?", "content_type": 0,
         "created_at": "2024-05-01T08:00:00Z"},
        {"id": 22, "sender_kind": 1, "content": "Use the link on the sign-in page.", "content_type": 0,
         "created_at": "2024-05-01T08:01:00Z"},
        {"id": 23, "sender_kind": 0, "content": "Thanks, that helped", "content_type": 0,
         "created_at": "2024-05-01T08:02:00Z"}],
}

# Request headers worth keeping in the log; the rest is noise for tests.
LOGGED_HEADERS = ("Authorization", "Accept", "User-Agent", "X-UI-Lang", "Content-Type", "Origin")

CORS_HEADERS = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Headers": "Authorization, Content-Type, X-UI-Lang",
    "Access-Control-Allow-Methods": "GET, POST, PUT, DELETE, OPTIONS",
    "Access-Control-Max-Age": "600",
}

CONTROL = "/__control/"


class ApiError(Exception):
    """A failed call, answered as the service does: JSON {message, code}."""

    def __init__(self, status, message, code):
        super().__init__(message)
        self.status, self.message, self.code = status, message, code


def failure(status, message, code):
    return web.json_response({"message": message, "code": code}, status=status)


def now_iso():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


async def json_body(request):
    try:
        body = await request.json()
    except (ValueError, UnicodeDecodeError):
        raise ApiError(400, "The request body is not JSON", "bad_request")
    if not isinstance(body, dict):
        raise ApiError(400, "The request body must be a JSON object", "bad_request")
    return body


def substitute_base(value, base):
    """Lets a test write release URLs as "{base}/releases/x" without knowing the port."""
    if isinstance(value, str):
        return value.replace("{base}", base)
    if isinstance(value, list):
        return [substitute_base(v, base) for v in value]
    if isinstance(value, dict):
        return {k: substitute_base(v, base) for k, v in value.items()}
    return value


# --- certificates -----------------------------------------------------------

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = veltar test service
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
"""


def make_certs(folder):
    """A CA and a server certificate for 127.0.0.1/localhost signed by it; kept when present."""
    paths = {n: os.path.join(folder, n) for n in ("ca.pem", "ca.key", "server.pem", "server.key")}
    if all(os.path.exists(p) for p in paths.values()):
        return paths
    os.makedirs(folder, exist_ok=True)
    config = os.path.join(folder, "openssl.cnf")
    with open(config, "w") as f:
        f.write(OPENSSL_CONFIG)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    csr = os.path.join(folder, "server.csr")
    openssl("req", "-x509", "-new", *ec, "-config", config, "-extensions", "ca_ext", "-days", "3650",
            "-subj", "/CN=veltar test CA", "-keyout", paths["ca.key"], "-out", paths["ca.pem"])
    openssl("req", "-new", *ec, "-config", config, "-subj", "/CN=127.0.0.1",
            "-keyout", paths["server.key"], "-out", csr)
    openssl("x509", "-req", "-in", csr, "-CA", paths["ca.pem"], "-CAkey", paths["ca.key"],
            "-set_serial", str(secrets.randbits(63)), "-days", "825",
            "-extfile", config, "-extensions", "server_ext", "-out", paths["server.pem"])
    os.remove(csr)
    return paths


# --- the service ------------------------------------------------------------

class Service:
    def __init__(self, healthz_status=None, log_path=None):
        self.base_url = ""
        self.healthz_status = healthz_status
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.agents = set()  # signed-in agent sockets
        self.agents_changed = asyncio.Condition()
        self.held_changed = asyncio.Condition()
        self.reset()

    def reset(self):
        self.users = copy.deepcopy(DEFAULT_USERS)
        self.tokens = {}
        self.unread = 1  # conversation 1 has an unread message
        self.availability = 0
        self.conversations = copy.deepcopy(DEFAULT_CONVERSATIONS)
        self.messages = copy.deepcopy(DEFAULT_MESSAGES)
        self.next_id = 1000
        self.uploads = {}
        self.release = {"status": 204}
        self.installers = {}
        self.faults = {}
        for event in getattr(self, "let_go", {}).values():
            event.set()  # nothing stays held across a reset
        self.held = {}  # path -> requests waiting on a "hold" fault
        self.let_go = {}  # path -> the event that lets them go
        if self.healthz_status is not None:
            self.faults["/healthz"] = {"status": self.healthz_status}
        self.log = []

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def record(self, entry):
        self.log.append(entry)
        if self.log_file:
            self.log_file.write(json.dumps(entry) + "\n")

    # -- sign-in

    def issue_token(self, username):
        token = "tok-" + secrets.token_hex(12)
        self.tokens[token] = username
        return token

    def user_for_token(self, token):
        name = self.tokens.get(token or "")
        return (name, self.users[name]) if name in self.users else (None, None)

    def require_user(self, request):
        auth = request.headers.get("Authorization", "")
        token = auth[7:] if auth.startswith("Bearer ") else ""
        name, user = self.user_for_token(token)
        if not user:
            raise ApiError(401, "Please sign in again", "unauthorized")
        return name, user, token

    def current_user(self, name, user):
        return {"id": user["user_id"], "user_id": user["user_id"], "username": name, "name": user["name"],
                "role": user["role"], "tenant_name": "Demo Shop", "tenant_currency": "CNY", "work_lang": "en"}

    async def login(self, request):
        body = await json_body(request)
        user = self.users.get(body.get("username"))
        if not user or body.get("password") != user["password"]:
            raise ApiError(401, "Wrong username or password", "bad_credentials")
        return web.json_response({"token": self.issue_token(body["username"]), "role": user["role"],
                                  "name": user["name"], "user_id": user["user_id"],
                                  "must_change_password": user["must_change_password"]})

    async def me(self, request):
        name, user, _ = self.require_user(request)
        return web.json_response(self.current_user(name, user))

    async def refresh(self, request):
        name, _, old = self.require_user(request)
        # The old token is retired so a test can tell which one a client uses.
        del self.tokens[old]
        return web.json_response({"token": self.issue_token(name)})

    # -- agent area

    async def unread_summary(self, request):
        self.require_user(request)
        return web.json_response({"unread_conversations": self.unread})

    async def get_availability(self, request):
        self.require_user(request)
        return web.json_response({"availability": self.availability})

    async def put_availability(self, request):
        self.require_user(request)
        value = (await json_body(request)).get("availability")
        if not isinstance(value, int) or isinstance(value, bool) or value not in (0, 1, 2):
            raise ApiError(400, "availability must be 0, 1 or 2", "bad_request")
        self.availability = value
        return web.json_response({"availability": value})

    async def list_conversations(self, request):
        self.require_user(request)
        return web.json_response({"items": self.conversations, "total": len(self.conversations)})

    def conversation(self, request):
        try:
            cid = int(request.match_info["id"])
        except ValueError:
            cid = None
        if cid not in self.messages:
            raise ApiError(404, "No such conversation", "not_found")
        return cid

    async def list_messages(self, request):
        self.require_user(request)
        return web.json_response({"items": self.messages[self.conversation(request)]})

    async def post_message(self, request):
        self.require_user(request)
        cid = self.conversation(request)
        body = await json_body(request)
        content, ctype, file_id = body.get("content"), body.get("content_type", 0), body.get("file_id")
        if not isinstance(content, str) or ctype not in (0, 1, 2):
            raise ApiError(400, "content must be text and content_type 0, 1 or 2", "bad_request")
        if file_id is not None and str(file_id) not in self.uploads:
            raise ApiError(400, "No such file", "bad_file")
        if ctype == 0 and not content.strip():
            raise ApiError(400, "The message is empty", "bad_request")
        msg = {"id": self.new_id(), "sender_kind": 1, "content": content, "content_type": ctype,
               "created_at": now_iso()}
        if file_id is not None:
            msg["file_id"] = file_id
        self.messages[cid].append(msg)
        for conv in self.conversations:
            if conv["id"] == cid:
                conv["last_message"] = content
        return web.json_response(msg)

    async def upload(self, request):
        self.require_user(request)
        if not request.content_type.startswith("multipart/"):
            raise ApiError(400, "Expected a multipart form", "bad_request")
        reader = await request.multipart()
        async for part in reader:
            if part.name != "file":
                await part.release()
                continue
            data = await part.read(decode=False)
            name = part.filename or "file"
            mime = part.headers.get("Content-Type") or mimetypes.guess_type(name)[0] or "application/octet-stream"
            fid = str(self.new_id())
            self.uploads[fid] = {"id": fid, "orig_name": name, "mime": mime, "data": bytes(data)}
            return web.json_response({"id": fid, "orig_name": name, "mime": mime})
        raise ApiError(400, "The form has no field named file", "bad_request")

    # -- WebSocket

    async def ws_agent(self, request):
        ws = web.WebSocketResponse()
        await ws.prepare(request)
        user = None
        try:
            async for msg in ws:
                if msg.type != WSMsgType.TEXT:
                    continue
                try:
                    frame = json.loads(msg.data)
                except ValueError:
                    continue
                if not isinstance(frame, dict):
                    continue
                self.record({"time": time.time(), "method": "WS", "path": "/ws/agent", "frame": frame})
                kind, data = frame.get("t"), frame.get("d") if isinstance(frame.get("d"), dict) else {}
                if kind == "auth":
                    _, user = self.user_for_token(data.get("token"))
                    if not user:
                        await ws.close(code=4001, message=b"unauthorized")
                        break
                    await self.set_agent(ws, True)
                elif user is None:
                    await ws.close(code=4001, message=b"auth first")
                    break
                elif kind == "sync":
                    await ws.send_json({"t": "sync.batch", "d": {"items": self.messages_after(data)}})
                elif kind == "seen":
                    self.mark_seen(data.get("conversation_id"))
        finally:
            await self.set_agent(ws, False)
        return ws

    async def set_agent(self, ws, present):
        async with self.agents_changed:
            (self.agents.add if present else self.agents.discard)(ws)
            self.agents_changed.notify_all()

    def messages_after(self, data):
        try:
            last = int(data.get("last_msg_id") or 0)
        except (TypeError, ValueError):
            last = 0
        return [dict(m, conversation_id=cid) for cid, msgs in self.messages.items() for m in msgs if m["id"] > last]

    def mark_seen(self, conversation_id):
        for conv in self.conversations:
            if str(conv["id"]) == str(conversation_id):
                conv["unread"] = 0

    # -- public areas

    async def healthz(self, request):
        return web.json_response({"ok": True})

    async def latest(self, request):
        rel = self.release
        if "raw" in rel:
            return web.Response(status=rel.get("status", 200), text=rel["raw"], content_type="application/json")
        if "answer" in rel:
            return web.json_response(substitute_base(rel["answer"], self.base_url), status=rel.get("status", 200))
        return web.Response(status=rel.get("status", 204))

    async def installer(self, request):
        item = self.installers.get(request.match_info["name"])
        if item is None:
            raise ApiError(404, "No such installer", "not_found")
        if "path" in item:
            with open(item["path"], "rb") as f:
                data = f.read()
        else:
            data = item["data"]
        return web.Response(body=data, content_type="application/octet-stream")

    # -- control API for tests

    async def c_reset(self, request):
        self.reset()
        return web.json_response({"ok": True})

    async def c_state(self, request):
        if request.method == "POST":
            body = await json_body(request)
            for key in ("unread", "availability", "conversations"):
                if key in body:
                    setattr(self, key, body[key])
            if "messages" in body:
                self.messages = {int(k): v for k, v in body["messages"].items()}
        return web.json_response({"unread": self.unread, "availability": self.availability,
                                  "conversations": self.conversations,
                                  "messages": {str(k): v for k, v in self.messages.items()}})

    async def c_users(self, request):
        body = await json_body(request)
        name = body.get("username")
        if not isinstance(name, str) or not name:
            raise ApiError(400, "username is required", "bad_request")
        user = self.users.setdefault(name, copy.deepcopy(DEFAULT_USERS["agent"]))
        user.update({k: v for k, v in body.items() if k != "username"})
        return web.json_response(dict(user, username=name))

    async def c_release(self, request):
        """Body: {} for 204; {"answer": {...}, "status": N}; {"raw": "text", "status": N}; {"status": N}."""
        self.release = await json_body(request)
        return web.json_response(self.release)

    async def c_installer(self, request):
        name = request.match_info["name"]
        if request.method == "DELETE":
            self.installers.pop(name, None)
        elif "path" in request.query:
            self.installers[name] = {"path": request.query["path"]}
        else:
            self.installers[name] = {"data": await request.read()}
        return web.json_response({"ok": True, "url": f"{self.base_url}/releases/{name}"})

    async def c_fault(self, request):
        """Body {"path": "/healthz", "status": 500, "delay": 2.5, "cut_after": N, "rate": B,
        "method": "PUT"}, each part optional: wait before answering, answer with that status, send
        the full length in the head but only N bytes of the body and drop the connection, or send
        the body at B bytes a second (its log entry gets "finished" once the last byte is out);
        with a method, only requests of that method meet the fault. With none of them the fault
        is removed. Hostile bodies in place of the path's answer (see hostile_body): "endless": N,
        "announce": N, "stall_after": N (with "stall_for": seconds). "hold": true keeps each
        request of the path waiting until POST /__control/let-go (see c_held)."""
        body = await json_body(request)
        path = body.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ApiError(400, "path is required", "bad_request")
        rate = body.get("rate")
        if rate is not None and (not isinstance(rate, int) or isinstance(rate, bool) or rate < 1):
            raise ApiError(400, "rate must be a positive whole number of bytes a second", "bad_request")
        fault = {k: body[k] for k in ("status", "delay", "cut_after", "rate", "hold") + HOSTILE
                 if body.get(k) is not None}
        if fault and isinstance(body.get("method"), str):
            fault["method"] = body["method"].upper()
        if fault.get("hold"):
            self.let_go[path] = asyncio.Event()
        if fault:
            self.faults[path] = fault
        else:
            self.faults.pop(path, None)
        return web.json_response(self.faults)

    async def c_held(self, request):
        """Waits (up to ?timeout= seconds) until at least ?min= requests of ?path= are held."""
        path = request.query.get("path", "")
        want = int(request.query.get("min", "1"))
        timeout = float(request.query.get("timeout", "10"))
        async with self.held_changed:
            try:
                await asyncio.wait_for(self.held_changed.wait_for(lambda: self.held.get(path, 0) >= want), timeout)
            except asyncio.TimeoutError:
                pass
            return web.json_response({"held": self.held.get(path, 0)})

    async def c_let_go(self, request):
        """Body {"path": P}: the held requests of P go on, and later ones are no longer held."""
        body = await json_body(request)
        path = body.get("path")
        fault = self.faults.get(path, {})
        fault.pop("hold", None)
        if not fault:
            self.faults.pop(path, None)
        self.let_go.setdefault(path, asyncio.Event()).set()
        return web.json_response({"held": self.held.get(path, 0)})

    async def hold(self, path):
        async with self.held_changed:
            self.held[path] = self.held.get(path, 0) + 1
            self.held_changed.notify_all()
        try:
            await self.let_go.setdefault(path, asyncio.Event()).wait()
        finally:
            self.held[path] = max(0, self.held.get(path, 0) - 1)

    async def c_push(self, request):
        frame = await json_body(request)
        if not isinstance(frame.get("t"), str):
            raise ApiError(400, "A frame needs a type in t", "bad_request")
        sent = 0
        for ws in list(self.agents):
            try:
                await ws.send_json(frame)
                sent += 1
            except ConnectionError:
                pass
        return web.json_response({"sent": sent})

    async def c_sockets(self, request):
        """Waits (up to ?timeout= seconds) until at least ?min= agent sockets are signed in."""
        want = int(request.query.get("min", "0"))
        timeout = float(request.query.get("timeout", "10"))
        async with self.agents_changed:
            try:
                await asyncio.wait_for(self.agents_changed.wait_for(lambda: len(self.agents) >= want), timeout)
            except asyncio.TimeoutError:
                pass
            return web.json_response({"count": len(self.agents)})

    async def c_log(self, request):
        if request.method == "DELETE":
            self.log.clear()
            return web.json_response({"ok": True})
        path = request.query.get("path")
        return web.json_response({"items": [e for e in self.log if path is None or e["path"] == path]})

    async def c_uploads(self, request):
        fid = request.match_info.get("id")
        if fid is None:
            return web.json_response({"items": [
                {"id": u["id"], "orig_name": u["orig_name"], "mime": u["mime"], "size": len(u["data"]),
                 "sha256": hashlib.sha256(u["data"]).hexdigest()} for u in self.uploads.values()]})
        if fid not in self.uploads:
            raise ApiError(404, "No such upload", "not_found")
        return web.Response(body=self.uploads[fid]["data"], content_type=self.uploads[fid]["mime"])

    # -- the front door: loopback check, log, CORS, faults, JSON errors

    @web.middleware
    async def front_door(self, request, handler):
        path = request.path
        if path.startswith(CONTROL):
            if not is_loopback(request.remote):
                return failure(403, "Control calls only from loopback", "forbidden")
            return await self.answer(request, handler)
        entry = {"time": time.time(), "method": request.method, "path": path, "raw_query": request.query_string,
                 "query": {k: request.query[k] for k in request.query},
                 "headers": {h: request.headers[h] for h in LOGGED_HEADERS if h in request.headers}}
        if request.method == "OPTIONS":
            response = web.Response(status=204)
        else:
            fault = self.faults.get(path, {})
            if fault.get("method", request.method) != request.method:
                fault = {}
            if fault.get("delay"):
                await asyncio.sleep(float(fault["delay"]))
            if fault.get("hold"):
                await self.hold(path)
            if any(k in fault for k in HOSTILE[:3]):
                entry["status"] = 200
                self.record(entry)
                return await hostile_body(request, fault, entry)
            if fault.get("status"):
                response = failure(int(fault["status"]), "Injected failure", "fault")
            else:
                response = await self.answer(request, handler)
            if "cut_after" in fault and isinstance(response, web.Response) and response.body is not None:
                entry["status"] = response.status
                self.record(entry)
                return await cut_short(request, response, int(fault["cut_after"]))
            if "rate" in fault and isinstance(response, web.Response) and response.body is not None:
                entry["status"] = response.status
                self.record(entry)
                return await send_slowly(request, response, int(fault["rate"]), entry)
        entry["status"] = response.status
        self.record(entry)
        if not response.prepared:  # a WebSocket has sent its headers already
            response.headers.update(CORS_HEADERS)
        return response

    async def answer(self, request, handler):
        try:
            return await handler(request)
        except ApiError as e:
            return failure(e.status, e.message, e.code)
        except web.HTTPException as e:
            if e.status < 400:
                raise
            return failure(e.status, e.reason, "not_found" if e.status == 404 else "bad_request")

    def app(self):
        app = web.Application(middlewares=[self.front_door], client_max_size=64 * 1024 * 1024)
        r = app.router
        r.add_get("/healthz", self.healthz)
        r.add_post("/api/auth/login", self.login)
        r.add_get("/api/auth/me", self.me)
        r.add_post("/api/auth/refresh", self.refresh)
        r.add_get("/api/agent/unread-summary", self.unread_summary)
        r.add_get("/api/agent/availability", self.get_availability)
        r.add_put("/api/agent/availability", self.put_availability)
        r.add_get("/api/agent/conversations", self.list_conversations)
        r.add_get("/api/agent/conversations/{id}/messages", self.list_messages)
        r.add_post("/api/agent/conversations/{id}/messages", self.post_message)
        r.add_post("/api/agent/upload", self.upload)
        r.add_get("/ws/agent", self.ws_agent)
        r.add_get("/api/desktop/latest", self.latest)
        r.add_get("/releases/{name}", self.installer)
        r.add_post(CONTROL + "reset", self.c_reset)
        r.add_route("*", CONTROL + "state", self.c_state)
        r.add_post(CONTROL + "users", self.c_users)
        r.add_put(CONTROL + "release", self.c_release)
        r.add_put(CONTROL + "installers/{name}", self.c_installer)
        r.add_delete(CONTROL + "installers/{name}", self.c_installer)
        r.add_post(CONTROL + "fault", self.c_fault)
        r.add_post(CONTROL + "push", self.c_push)
        r.add_get(CONTROL + "held", self.c_held)
        r.add_post(CONTROL + "let-go", self.c_let_go)
        r.add_get(CONTROL + "sockets", self.c_sockets)
        r.add_get(CONTROL + "log", self.c_log)
        r.add_delete(CONTROL + "log", self.c_log)
        r.add_get(CONTROL + "uploads", self.c_uploads)
        r.add_get(CONTROL + "uploads/{id}", self.c_uploads)
        app.on_shutdown.append(self.close_sockets)
        return app

    async def close_sockets(self, app):
        for ws in list(self.agents):
            await ws.close(code=1001, message=b"shutting down")


async def cut_short(request, response, keep):
    """A body that breaks off: the head promises all of it, the connection ends after keep bytes."""
    body = bytes(response.body)
    cut = web.StreamResponse(status=response.status, headers={"Content-Type": response.content_type})
    cut.content_length = len(body)
    await cut.prepare(request)
    await cut.write(body[:keep])
    await asyncio.sleep(0.05)  # let the partial body leave before the connection drops
    request.transport.close()
    return cut


HOSTILE = ("endless", "announce", "stall_after", "stall_for")
HOSTILE_CHUNK = b"\0" * 65536


async def hostile_body(request, fault, entry):
    """A server that sends more than anyone asked for, or stops sending:
    endless: N      no length in the head, bytes until the client goes (at most N);
    announce: N     the head announces N bytes, which follow until the client goes;
    stall_after: N  the head announces N + 64 KiB, N bytes follow, then nothing for stall_for
                    seconds (at most 120) before the connection ends.
    With "rate": B the bytes come at B bytes a second, as send_slowly sends them. Once it is
    over, entry["ended"] holds the time and entry["sent"] the bytes written."""
    response = web.StreamResponse(status=200, headers={"Content-Type": "application/octet-stream"})
    stall_after = fault.get("stall_after")
    if "endless" in fault:
        total = int(fault["endless"])
        response.enable_chunked_encoding()
    elif "announce" in fault:
        total = int(fault["announce"])
        response.content_length = total
    else:
        total = int(stall_after) + len(HOSTILE_CHUNK)
        response.content_length = total
    await response.prepare(request)
    sent = 0
    rate = fault.get("rate")
    step = max(1, int(rate) // 10) if rate else len(HOSTILE_CHUNK)

    def gone():
        return request.transport is None or request.transport.is_closing()

    try:
        while sent < total and not gone():
            if stall_after is not None and sent >= int(stall_after):
                await asyncio.sleep(min(float(fault.get("stall_for", 30)), 120))
                break
            n = min(step, total - sent)
            if stall_after is not None:
                n = min(n, int(stall_after) - sent)
            await response.write(HOSTILE_CHUNK[:n])
            sent += n
            if rate:
                await asyncio.sleep(n / int(rate))
    except (ConnectionError, RuntimeError):
        pass  # the client gave up, as it should
    finally:  # also when the client's leaving cancels this handler
        entry["sent"], entry["ended"] = sent, time.time()
    if sent < total and not gone():
        request.transport.close()
    return response


async def send_slowly(request, response, rate, entry):
    """The body at `rate` bytes a second, in tenths of a second (a byte at a time below 10 bytes
    a second); entry["finished"] is set once all of it has been written, so a test can tell a
    download that is still running, and entry["ended"] once the answer is over, whole or not
    (the client may leave before its end)."""
    body = bytes(response.body)
    slow = web.StreamResponse(status=response.status, headers={"Content-Type": response.content_type})
    slow.content_length = len(body)
    slow.headers.update(CORS_HEADERS)
    await slow.prepare(request)
    step = max(1, rate // 10)
    try:
        for start in range(0, len(body), step):
            await slow.write(body[start:start + step])
            await asyncio.sleep(step / rate)
        await slow.write_eof()
        entry["finished"] = time.time()
    finally:
        entry["ended"] = time.time()
    return slow


def is_loopback(remote):
    try:
        return ipaddress.ip_address(remote or "").is_loopback
    except ValueError:
        return False


async def serve(args):
    # A client that hangs up on a hostile body makes asyncio warn once per late write.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    service = Service(healthz_status=args.healthz_status, log_path=args.log)
    ssl_ctx, ca, temp = None, None, None
    if not args.http:
        if not args.certs:
            temp = tempfile.mkdtemp(prefix="veltar-service-")
        certs = make_certs(args.certs or temp)
        ssl_ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_ctx.load_cert_chain(certs["server.pem"], certs["server.key"])
        ca = certs["ca.pem"]

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", args.port))
    port = sock.getsockname()[1]
    scheme = "http" if args.http else "https"
    service.base_url = f"{scheme}://127.0.0.1:{port}"

    runner = web.AppRunner(service.app(), access_log=None, handle_signals=False)
    await runner.setup()
    await web.SockSite(runner, sock, ssl_context=ssl_ctx, shutdown_timeout=1).start()
    print(json.dumps({"port": port, "url": service.base_url, "ca": ca}), flush=True)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    if args.stop_on_eof:
        # A test runner that dies without stopping us closes our stdin.
        def drain():
            if not os.read(sys.stdin.fileno(), 4096):
                stop.set()
        loop.add_reader(sys.stdin.fileno(), drain)
    await stop.wait()
    await runner.cleanup()
    if temp:
        shutil.rmtree(temp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description="Stand-in customer-service service for tests.")
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--http", action="store_true", help="plain HTTP instead of HTTPS")
    p.add_argument("--certs", help="folder for the CA and server certificate; reused when present")
    p.add_argument("--log", help="append every request as a JSON line to this file")
    p.add_argument("--healthz-status", type=int, help="answer /healthz with this status")
    p.add_argument("--stop-on-eof", action="store_true", help="stop when stdin closes")
    asyncio.run(serve(p.parse_args()))


if __name__ == "__main__":
    main()
