// A ready-made database context for one application (subclient), read from the management
// database: the command-line tool and the tests use it where an agent would use its own context.
#pragma once

#include "oralib/DbContext.h"
#include "oralib/Export.h"

class ORALIB_EXPORT SimpleDbContext : public DbContext {
public:
    // A context for application appId with a fresh private record; nothing is read until
    // Initialize.
    explicit SimpleDbContext(unsigned long appId);
    ~SimpleDbContext() override;

    // Reads the application's client and instance from the management database. 0 on success;
    // otherwise non-zero, with the reason logged, and the identifiers stay as they were.
    int Initialize() override;
    // The instance entity handed to SetInstance, or null: the context makes none of its own.
    Instance* GetInstance() override;
    // The OSC subclient is the application of this context's instance that holds mount path
    // mappings: this context's own subclient when it has any, else the one with the lowest id.
    // 0 when found (and stored with SetOscSubclientId), non-zero otherwise.
    int FetchOscSubclient() override;

    unsigned int GetClientId() const { return m_clientId; }
};
