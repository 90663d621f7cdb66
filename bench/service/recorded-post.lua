-- Posts one recorded SOAP body (the first argument), each request from a computer and session of
-- its own: the recorded computer and session ids are replaced by a counter per wrk thread. With a
-- second argument N, each thread's counter runs over N machines again and again, so each report
-- after the first N of a thread follows one of the same machine.
local body
local machines
local counter = 0
local thread_number = 0
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("thread_number", threads)
end
function init(args)
    local f = io.open(args[1], "rb")
    body = f:read("*a")
    f:close()
    machines = tonumber(args[2])
end
request = function()
    counter = counter + 1
    local id = string.format("%08x%024x", thread_number, machines and counter % machines or counter)
    local b = body:gsub("c78522c03f5946c48d8c769c3e0954ff", id):gsub("b29c3c5f7c104b469a6583e96b6a2f7f", id)
    return wrk.format("POST", "/kelvora.ws/KVOWebService.asmx",
        {["Content-Type"] = "application/soap+xml; charset=utf-8"}, b)
end
done = function(summary, latency, requests)
    io.write(string.format("RESULT requests=%d rps=%.0f p50=%.2fms p99=%.2fms errors=%d\n",
        summary.requests, summary.requests / (summary.duration / 1e6),
        latency:percentile(50) / 1000, latency:percentile(99) / 1000,
        summary.errors.status + summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
