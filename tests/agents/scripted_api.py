#!/usr/bin/env python3
"""A model API on loopback that plays one scripted turn for a real agent CLI.

    scripted_api.py messages|responses|gemini COMMAND [LOG]
    scripted_api.py messages|responses|gemini --script FILE [LOG]

A turn is a list of tool calls, then a text. With COMMAND it is one call of
the agent's shell tool running COMMAND; with --script, FILE holds
{"steps": [{"tool": NAME, "input": {...}}, ...], "text": TEXT, "hold": HOLD}. A request
gets the next call when it offers that tool (or any tools, for a step marked
"unoffered": true) and carries the results of all the calls made so far;
every other request gets the text ("Done." unless
given), which ends the turn. "messages" speaks Anthropic's Messages API
(Claude Code), "responses" OpenAI's Responses API (Codex), "gemini" the
Gemini API. The chosen port is printed on the first line. Each request is
logged to LOG as one JSON line when LOG is given, with the tool results it
carried back. HOLD, {"text": T, "results": N, "seconds": S}, keeps a
request waiting S seconds (after it is logged) before its answer when its
first message holds T (a subagent started with the prompt T then stays at
work that long), or when it carries the results of N calls (the agent then
waits for the model after its Nth tool). With "until": FILE in HOLD the
request waits until FILE exists instead, S seconds at most, so a test can
keep a turn going until it has seen what it looks for.
"""
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse
import zlib

WIRE = sys.argv[1]
SHELL_CALLS = {
    "messages": lambda c: {"tool": "Bash", "input": {"command": c, "description": "scripted step"}},
    "responses": lambda c: {"tool": "exec_command", "input": {"cmd": c}},
    "gemini": lambda c: {"tool": "run_shell_command", "input": {"command": c, "description": "scripted step"}},
}
if sys.argv[2] == "--script":
    with open(sys.argv[3]) as f:
        SCRIPT = json.load(f)
    LOG = sys.argv[4] if len(sys.argv) > 4 else None
else:
    SCRIPT = {"steps": [SHELL_CALLS[WIRE](sys.argv[2])] if sys.argv[2] else []}
    LOG = sys.argv[3] if len(sys.argv) > 3 else None
STEPS = SCRIPT.get("steps") or []
TEXT = SCRIPT.get("text") or "Done."
HOLD = SCRIPT.get("hold") or {}
guard = threading.Lock()
taken = {"count": 0}


def take_step(tools, results):
    """The next call and its number, once the request can take it."""
    with guard:
        i = taken["count"]
        # A tool the agent loads only on demand is called without being offered.
        offered = STEPS[i]["tool"] in tools or STEPS[i].get("unoffered") if i < len(STEPS) else False
        if i >= len(STEPS) or results != i or not offered or not tools:
            return None, None
        taken["count"] = i + 1
        return i + 1, STEPS[i]


def hold(first, results):
    text, count = HOLD.get("text"), HOLD.get("results")
    if (text and text in json.dumps(first)) or (count is not None and count == results):
        limit = time.monotonic() + float(HOLD.get("seconds", 0))
        until = HOLD.get("until")
        if not until:
            time.sleep(max(0.0, limit - time.monotonic()))
            return
        while not os.path.exists(until) and time.monotonic() < limit:
            time.sleep(0.05)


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
    blocks = [b for m in body.get("messages") or [] if isinstance(m, dict) and isinstance(m.get("content"), list)
              for b in m["content"] if isinstance(b, dict) and b.get("type") == "tool_result"]
    number, step = take_step(tools, len(blocks))
    # Every result the conversation carries: Claude Code may put a note of
    # its own after the last one.
    note({"wire": "messages", "tools": len(tools), "names": tools, "answer": step["tool"] if step else "text",
          "results": blocks})
    first = (body.get("messages") or [{}])[0]
    hold(first.get("content") if isinstance(first, dict) else "", len(blocks))
    start = {"type": "message_start",
             "message": {"id": "msg_turn", "type": "message", "role": "assistant", "model": model, "content": [],
                         "stop_reason": None, "stop_sequence": None,
                         "usage": {"input_tokens": 120, "output_tokens": 1}}}
    if step:
        block = {"type": "tool_use", "id": f"toolu_scripted_{number:02d}", "name": step["tool"], "input": {}}
        delta = {"type": "input_json_delta", "partial_json": json.dumps(step["input"])}
        stop = "tool_use"
    else:
        block = {"type": "text", "text": ""}
        delta = {"type": "text_delta", "text": TEXT}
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
    outputs = [i for i in body.get("input") or [] if isinstance(i, dict) and i.get("type") == "function_call_output"]
    number, step = take_step(tools, len(outputs))
    note({"wire": "responses", "tools": tools, "answer": step["tool"] if step else "text", "results": outputs[-1:]})
    hold((body.get("input") or [""])[0], len(outputs))
    if step:
        item = {"type": "function_call", "id": f"fc_scripted_{number:02d}", "status": "completed",
                "name": step["tool"], "call_id": f"call_scripted_{number:02d}", "arguments": json.dumps(step["input"])}
    else:
        item = {"type": "message", "id": "msg_scripted", "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": TEXT, "annotations": []}]}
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
    responses = [p["functionResponse"] for c in body.get("contents") or [] if isinstance(c, dict)
                 for p in c.get("parts") or [] if isinstance(p, dict) and "functionResponse" in p]
    config = body.get("generationConfig") or {}
    json_wanted = config.get("responseMimeType") == "application/json"
    number, step = (None, None) if json_wanted else take_step(tools, len(responses))
    if step:
        parts, answer = [{"functionCall": {"name": step["tool"], "args": step["input"]}}], "tool"
    elif json_wanted:
        schema = config.get("responseJsonSchema") or config.get("responseSchema")
        parts, answer = [{"text": json.dumps(schema_value(schema))}], "json"
    else:
        parts, answer = [{"text": TEXT}], "text"
    note({"wire": "gemini", "path": path, "answer": answer, "results": responses[-1:]})
    if not json_wanted:
        hold((body.get("contents") or [""])[0], len(responses))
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
