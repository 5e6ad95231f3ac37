#!/usr/bin/env python3
"""A model API on loopback that plays one scripted turn for a real agent CLI.

    scripted_api.py messages|responses|gemini COMMAND [LOG]

The first request that offers the agent's shell tool is answered with one
call of it running COMMAND; every other request gets the text "Done.", which
ends the turn. "messages" speaks Anthropic's Messages API (Claude Code),
"responses" OpenAI's Responses API (Codex), "gemini" the Gemini API. The
chosen port is printed on the first line. Each request is logged to LOG as
one JSON line when LOG is given.
"""
import http.server
import json
import sys
import threading
import urllib.parse
import zlib

WIRE, COMMAND = sys.argv[1], sys.argv[2]
LOG = sys.argv[3] if len(sys.argv) > 3 else None
guard = threading.Lock()
called = {"shell": False}


def take_shell_call():
    with guard:
        if called["shell"] or not COMMAND:
            return False
        called["shell"] = True
        return True


def note(record):
    if LOG:
        with guard, open(LOG, "a") as out:
            out.write(json.dumps(record) + "\n")


def sse(handler, frames):
    handler.send_response(200)
    handler.send_header("content-type", "text/event-stream")
    handler.send_header("cache-control", "no-cache")
    handler.send_header("connection", "close")
    handler.end_headers()
    for name, data in frames:
        head = f"event: {name}\n" if name else ""
        handler.wfile.write(f"{head}data: {json.dumps(data)}\n\n".encode())
    handler.wfile.flush()
    handler.close_connection = True


# ---- Anthropic Messages ----

def messages_turn(handler, body):
    tools = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
    model = body.get("model", "claude-sonnet-4-5")
    if not body.get("stream"):
        # Side requests (titles, summaries): a short plain answer.
        return handler.send_json(200, {"id": "msg_side", "type": "message", "role": "assistant", "model": model,
                                       "content": [{"type": "text", "text": "ok"}], "stop_reason": "end_turn",
                                       "stop_sequence": None, "usage": {"input_tokens": 5, "output_tokens": 1}})
    use_tool = "Bash" in tools and take_shell_call()
    note({"wire": "messages", "tools": len(tools), "answer": "Bash" if use_tool else "text"})
    start = {"type": "message_start",
             "message": {"id": "msg_turn", "type": "message", "role": "assistant", "model": model, "content": [],
                         "stop_reason": None, "stop_sequence": None,
                         "usage": {"input_tokens": 120, "output_tokens": 1}}}
    if use_tool:
        block = {"type": "tool_use", "id": "toolu_scripted_01", "name": "Bash", "input": {}}
        delta = {"type": "input_json_delta",
                 "partial_json": json.dumps({"command": COMMAND, "description": "scripted step"})}
        stop = "tool_use"
    else:
        block = {"type": "text", "text": ""}
        delta = {"type": "text_delta", "text": "Done."}
        stop = "end_turn"
    sse(handler, [
        ("message_start", start),
        ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": block}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": delta}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                           "usage": {"output_tokens": 12}}),
        ("message_stop", {"type": "message_stop"}),
    ])


# ---- OpenAI Responses ----

def responses_turn(handler, body):
    tools = [t.get("name") or t.get("type") for t in body.get("tools") or [] if isinstance(t, dict)]
    answered = any(isinstance(i, dict) and i.get("type") == "function_call_output" for i in body.get("input") or [])
    use_tool = "exec_command" in tools and not answered and take_shell_call()
    note({"wire": "responses", "tools": tools, "answer": "exec_command" if use_tool else "text"})
    if use_tool:
        item = {"type": "function_call", "id": "fc_scripted", "status": "completed", "name": "exec_command",
                "call_id": "call_scripted_01", "arguments": json.dumps({"cmd": COMMAND})}
    else:
        item = {"type": "message", "id": "msg_scripted", "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": "Done.", "annotations": []}]}
    usage = {"input_tokens": 100, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 10,
             "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 110}
    response = {"id": "resp_scripted", "object": "response"}
    sse(handler, [
        ("response.created", {"type": "response.created", "response": dict(response, status="in_progress",
                                                                              output=[])}),
        ("response.output_item.added", {"type": "response.output_item.added", "output_index": 0,
                                        "item": dict(item, status="in_progress")}),
        ("response.output_item.done", {"type": "response.output_item.done", "output_index": 0, "item": item}),
        ("response.completed", {"type": "response.completed",
                                "response": dict(response, status="completed", output=[item], usage=usage)}),
    ])


# ---- Gemini ----

def schema_value(schema):
    if not isinstance(schema, dict):
        return "done"
    if schema.get("enum"):
        return schema["enum"][0]
    kind = str(schema.get("type", "object")).lower()
    if kind == "object":
        return {key: schema_value(sub) for key, sub in (schema.get("properties") or {}).items()}
    return {"array": [], "integer": 1, "number": 1, "boolean": False}.get(kind, "done")


def gemini_turn(handler, body, path):
    if path.endswith(":countTokens"):
        return handler.send_json(200, {"totalTokens": 100})
    tools = [d.get("name") for t in body.get("tools") or [] if isinstance(t, dict)
             for d in t.get("functionDeclarations") or []]
    answered = any("functionResponse" in p for c in body.get("contents") or [] if isinstance(c, dict)
                   for p in c.get("parts") or [] if isinstance(p, dict))
    config = body.get("generationConfig") or {}
    if "run_shell_command" in tools and not answered and take_shell_call():
        parts, answer = [{"functionCall": {"name": "run_shell_command",
                                           "args": {"command": COMMAND, "description": "scripted step"}}}], "tool"
    elif config.get("responseMimeType") == "application/json":
        schema = config.get("responseJsonSchema") or config.get("responseSchema")
        parts, answer = [{"text": json.dumps(schema_value(schema))}], "json"
    else:
        parts, answer = [{"text": "Done."}], "text"
    note({"wire": "gemini", "path": path, "answer": answer})
    reply = {"candidates": [{"content": {"role": "model", "parts": parts}, "finishReason": "STOP", "index": 0}],
             "usageMetadata": {"promptTokenCount": 100, "candidatesTokenCount": 5, "totalTokenCount": 105},
             "modelVersion": "scripted", "responseId": "resp-scripted"}
    if path.endswith(":streamGenerateContent"):
        return sse(handler, [(None, reply)])
    handler.send_json(200, reply)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, code, value):
        data = json.dumps(value).encode()
        self.send_response(code)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("content-length", "0")
        self.end_headers()

    def do_GET(self):
        self.send_json(200, {"models": [], "data": [], "object": "list"})

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("content-length", 0) or 0))
        if self.headers.get("content-encoding") == "gzip":
            raw = zlib.decompress(raw, 16 + zlib.MAX_WBITS)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        path = urllib.parse.urlparse(self.path).path
        if WIRE == "messages":
            if "count_tokens" in path:
                return self.send_json(200, {"input_tokens": 10})
            if path.rstrip("/").endswith("/messages"):
                return messages_turn(self, body)
        elif WIRE == "responses":
            if path.rstrip("/").endswith("/responses"):
                return responses_turn(self, body)
        else:
            return gemini_turn(self, body, path)
        self.send_json(404, {"error": {"message": "not scripted: " + path}})


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
