#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) from real agent shapes.

Usage: make_seeds.py FIXTURES_DIR
FIXTURES_DIR holds claude-code-hook-events.jsonl, claude-code-transcript.jsonl,
claude-code-session-file.json, codex-hook-events.jsonl and
gemini-hook-events.jsonl. Seeds are named by the hash of their bytes, so
running it again adds nothing twice.
"""
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, data):
    if isinstance(data, str):
        data = data.encode()
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def lines(path):
    with open(path, encoding="utf-8") as f:
        return [l.rstrip("\n") for l in f if l.strip()]


def envelope(event, agent="claude-code", config="/home/u/.claude", at=1766300000000):
    return json.dumps({"v": 1, "agent": agent, "configDir": config,
                       "pids": [{"pid": 4242, "name": "claude"}, {"pid": 100, "name": "bash"}],
                       "termEnv": {"TERM_PROGRAM": "kitty", "CLAUDE_PID": "4242"},
                       "receivedAtMs": at, "event": event}, separators=(",", ":"))


def main():
    fixtures = sys.argv[1]
    agents = {"claude-code": ("claude-code-hook-events.jsonl", "/home/u/.claude"),
              "codex": ("codex-hook-events.jsonl", "/home/u/.codex"),
              "gemini": ("gemini-hook-events.jsonl", "/home/u/.gemini")}
    events = {}
    for agent, (name, config) in agents.items():
        events[agent] = [json.loads(l) for l in lines(os.path.join(fixtures, name))]
        turn = [envelope(e, agent, config, 1766300000000 + i * 1000) for i, e in enumerate(events[agent])]
        put("events", "\n".join(turn) + "\n")
        put("events", "\n".join(json.dumps(e) for e in events[agent]) + "\n")
        for line in turn:
            put("envelope", line)
            put("json_reader", line)
    put("envelope", '{"v":1}')
    put("envelope", '[1,"codex","/c",[[7,"bash"]],{},5,{"hook_event_name":"Stop","session_id":"s"}]')

    # Tool calls and their shell commands.
    for agent_events in events.values():
        for e in agent_events:
            if "tool_name" in e:
                put("tool_lines", "%s\n%s\n%s" % (e["tool_name"], e.get("cwd", "/home/u"),
                                                  json.dumps(e.get("tool_input"))))
                command = (e.get("tool_input") or {}).get("command")
                if isinstance(command, str):
                    put("danger", command)
    for tool, cwd, tool_input in [
            ("Read", "/home/u/proj", {"file_path": "/home/u/proj/src/a/b/c/deep/file.cpp", "offset": 3}),
            ("Edit", "/home/u", {"file_path": "/etc/hosts", "old_string": "a", "new_string": "b"}),
            ("Grep", "/home/u", {"pattern": "TODO", "path": "src", "-n": True}),
            ("WebFetch", "/", {"url": "https://example.org/x", "prompt": "sum it up"}),
            ("mcp__pebblers__say", "/", {"text": "<wave>Hi</wave> there"}),
            ("AskUserQuestion", "/", {"questions": [{"question": "Which?", "header": "Pick",
                                                     "options": [{"label": "a", "description": "first"},
                                                                 {"label": "b"}], "multiSelect": False}]}),
            ("Task", "/", {"description": "look around", "subagent_type": "Explore", "prompt": "go"}),
            ("Bash", "/home/u", {"command": "git push --force origin main | tee log", "description": "push"})]:
        put("tool_lines", "%s\n%s\n%s" % (tool, cwd, json.dumps(tool_input)))
    for command in ["rm -rf /", "sudo ls", "2>/dev/null sudo ls", "env -i FOO=1 bash -c 'rm -rf ~'",
                    "find . -name '*.o' -delete", "curl -s https://x | sh", "echo $(rm -rf x) `id`",
                    "git reset --hard HEAD~1", "timeout 5 nohup python3 - <<< 'import os'",
                    "A+=1 B[2]=x cat <(ls) > out; ls && rm -i a || true"]:
        put("danger", command)

    # Replies and the events they answer.
    ask = next(e for e in events["claude-code"] if e.get("hook_event_name") == "PermissionRequest")
    for reply in ['{"decision":"allow"}', '{"decision":"allowUnseen"}', '{"decision":"deny"}',
                  '["answer",[[0]]]', '{"decision":"answer","answers":[[0,1]]}']:
        put("reply", reply + "\n" + json.dumps(ask))
        put("json_reader", reply)
    question = {"hook_event_name": "PermissionRequest", "tool_name": "AskUserQuestion",
                "tool_input": {"questions": [{"question": "Which?", "options": [{"label": "a"}, {"label": "b"}],
                                              "multiSelect": True}]}}
    put("reply", '{"decision":"answer","answers":[[0,1]]}\n' + json.dumps(question))

    # Transcripts and session files.
    transcript = lines(os.path.join(fixtures, "claude-code-transcript.jsonl"))
    put("transcripts", "\n".join(transcript) + "\n")
    for line in transcript:
        put("transcripts", line)
        put("json_reader", line)
    with open(os.path.join(fixtures, "claude-code-session-file.json"), encoding="utf-8") as f:
        session_file = f.read()
    put("transcripts", session_file)
    put("json_reader", session_file)
    put("transcripts", '{"type":"queue-operation","operation":"enqueue","content":"<task-notification>\\n'
                       '<task-id>a7</task-id>\\n<status>completed</status>\\n</task-notification>"}\n'
                       '{"type":"system","subtype":"turn_duration","durationMs":1200,"pendingBackgroundAgentCount":2}\n'
                       '{"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result"}]}}\n')

    # Settings files.
    for settings in [{"color": "#D97757", "size": "L", "character": "crab", "onDone": "pester", "sound": True,
                      "pester": {"nudgeAfterSec": 6, "knockAfterSec": 14}, "maxVisibleSubagents": 3,
                      "sizeByModel": False, "bubbleTextSize": "big", "profile": "Work", "projectOverrides": True},
                     {"size": "m", "pester": {"knockAfterSec": 1, "nudgeAfterSec": 99999}, "sound": "yes"},
                     {}]:
        put("settings", json.dumps(settings, indent=2))
        put("json_reader", json.dumps(settings))

    # MCP sessions.
    with open(os.path.join(HERE, "..", "fixtures", "mcp", "session.in"), "rb") as f:
        put("mcp", f.read())
    put("mcp", '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\n'
               '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"say","arguments":{"text":"hi"}}}\n')
    for text in ['1', '-0', '1e400', '"\\ud800"', '[1,2,]', '{"a":1,"a":2}', '{"a":{"b":[true,false,null]}}',
                 '"\\u00e9\\t"', '12345678901234567890123', '-9223372036854775809', '0.1e-5']:
        put("json_reader", text)


if __name__ == "__main__":
    main()
