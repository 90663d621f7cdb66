// The statements that write a stored report's webhook events into the outbox, in the
// transaction that stores it: one "change" event per system report that changed the machine, one
// "shared-id" event per system report that raised its machine's shared-id flag, and one
// "test-outcome" event per test report, each for every webhook subscribed to it, with its JSON
// body, delivery id and time made there. Without subscribed webhooks they write nothing.
#pragma once

namespace kvo::service {

class OutboxEvents {
  public:
    // SQLite, once per batch of reports: ?1 the first report id of the batch, ?2 now (Unix
    // milliseconds), when the first attempt falls due.
    static const char* SqliteChanges();
    static const char* SqliteTestOutcomes();
    static const char* SqliteSharedIds();
    // PostgreSQL, in the pipeline of one report after its rows: $1 the machine's computer id
    // (system reports only), then now in Unix milliseconds.
    static const char* PostgresChanges();
    static const char* PostgresSharedId();
    static const char* PostgresTestOutcome();
};

}  // namespace kvo::service
