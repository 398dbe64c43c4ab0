/*
 * Ties a context to an application id and resolves related ids from the management database.
 * Initialize reads the application record to fill the client and instance ids. FetchOscSubclient
 * then binds that instance id and the context's own subclient id into the query above, and stores
 * the chosen subclient through SetOscSubclientId, so Initialize must succeed first. Both methods
 * log failures and exceptions and report them as nonzero returns.
 */
#include "oralib/SimpleDbContext.h"

#include <exception>
#include <string>

#include "osc/OscLog.h"
#include "platform/Database.h"
#include "platform/Entities.h"

namespace {

// The context's own subclient wins; otherwise the lowest id among the instance's subclients
// that have mount paths.
const char kOscSubclientSql[] =
    "SELECT a.id FROM application a WHERE a.instance_id = ?1 AND EXISTS "
    "(SELECT 1 FROM subclient_mount_path m WHERE m.app_id = a.id) "
    "ORDER BY (a.id = ?2) DESC, a.id LIMIT 1";

}  // namespace

SimpleDbContext::SimpleDbContext(unsigned long appId) {
    m_subclientId = appId;
    m_private.reset(new DbContextPrivate());
}

SimpleDbContext::~SimpleDbContext() = default;

// Returns 0 on success, the lookup's own nonzero status when the record can't be read, and -1 on
// an exception. The client id is narrowed to unsigned int.
int SimpleDbContext::Initialize() {
    try {
        ApplicationId app(static_cast<unsigned long>(m_subclientId));
        const int status = app.getApplicationId(nullptr);
        if (status != 0) {
            OSC_ERROR("Failed to read application [%llu] [%s]", m_subclientId,
                      app.getLastError().c_str());
            return status;
        }
        const ZUAppIdInfo& info = app.getAppIdInfo();
        m_clientId = static_cast<unsigned int>(info.clientId);
        m_instanceId = info.instanceId;
        return 0;
    } catch (const std::exception& e) {
        OSC_ERROR("Failed to read application [%llu] [%s]", m_subclientId, e.what());
        return -1;
    }
}

Instance* SimpleDbContext::GetInstance() { return m_instance; }

int SimpleDbContext::FetchOscSubclient() {
    try {
        ZuDbHandle handle(nullptr);
        if (!handle.ok()) {
            OSC_ERROR("Failed to open the management database [%s]", handle.error().c_str());
            return -1;
        }
        ZuStatement query(handle.db(), kOscSubclientSql);
        query.bind(1, static_cast<int64_t>(m_instanceId))
            .bind(2, static_cast<int64_t>(m_subclientId));
        if (!query.ok()) {
            OSC_ERROR("Failed to look up the OSC subclient [%s]", query.error().c_str());
            return -1;
        }
        const int step = query.step();
        if (step == ZuStatement::kError) {
            OSC_ERROR("Failed to look up the OSC subclient [%s]", query.error().c_str());
            return -1;
        }
        // Any step result other than a row or an error, such as finishing with no rows, returns 1:
        // the instance has no subclient with mount paths.
        if (step != ZuStatement::kRow) return 1;
        SetOscSubclientId(static_cast<unsigned long>(query.int64(0)));
        return 0;
    } catch (const std::exception& e) {
        OSC_ERROR("Failed to look up the OSC subclient [%s]", e.what());
        return -1;
    }
}
