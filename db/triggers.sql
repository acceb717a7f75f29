-- Rules the database keeps whoever writes the rows: the front end, the native
-- maintenance operations and the center agent all open this file.
--
-- Every connection must run with recursive triggers off: several triggers
-- update the table that fired them and rely on not firing themselves again.
--
-- A setting's value is its VALUE with blanks and square brackets trimmed from
-- both ends, taken from the first row (lowest rowid) with the key.

-- Open counter -----------------------------------------------------------

CREATE TRIGGER cb_hd_one_open_insert
BEFORE INSERT ON cb_hd
WHEN COALESCE(NEW.closed, 0) = 0
 AND EXISTS (SELECT 1 FROM cb_hd WHERE closed = 0)
BEGIN
  SELECT RAISE(ABORT, 'There is already an open counter');
END;

CREATE TRIGGER cb_hd_one_open_update
BEFORE UPDATE OF closed ON cb_hd
WHEN COALESCE(NEW.closed, 0) = 0
 AND EXISTS (SELECT 1 FROM cb_hd WHERE closed = 0 AND id <> NEW.id)
BEGIN
  SELECT RAISE(ABORT, 'There is already an open counter');
END;

CREATE TRIGGER sl_cs_assign_open_counter
AFTER INSERT ON sl_cs
WHEN COALESCE(NEW.usc_closed, 0) = 0 AND COALESCE(NEW.usc_closeCb_hd_Id, 0) = 0
BEGIN
  UPDATE sl_cs
     SET usc_closeCb_hd_Id = COALESCE((SELECT MAX(id) FROM cb_hd WHERE closed = 0), 0)
   WHERE dockey = NEW.dockey;
END;

-- Un-closing and re-closing a counter ------------------------------------

CREATE TRIGGER counter_unclose_validate
BEFORE INSERT ON counter_unclose_log
BEGIN
  SELECT RAISE(ABORT, 'Counter not found')
   WHERE NOT EXISTS (SELECT 1 FROM cb_hd WHERE id = NEW.counterId);
  SELECT RAISE(ABORT, 'Counter authorization is required')
   WHERE trim(COALESCE(NEW.authorizedBy, '')) = '';
  -- A posting that is still running (its lease has not expired) would post
  -- totals that the change is about to alter.
  SELECT RAISE(ABORT, 'Counter is being posted; wait for posting to finish')
   WHERE EXISTS (
     SELECT 1 FROM roraru_posting_lease l
      WHERE l.expires_at >= CAST(strftime('%s', 'now') AS INTEGER)
        AND (l.selection = 'close:' || NEW.counterId
             OR l.selection IN (SELECT 'bill:' || b.dockey FROM sl_cs b WHERE b.usc_closeCb_hd_Id = NEW.counterId)
             OR CASE WHEN json_valid(l.selection)
                     THEN json_type(l.selection) = 'object'
                          AND json_extract(l.selection, '$.kind') = 'close'
                          AND CAST(json_extract(l.selection, '$.key') AS TEXT) = CAST(NEW.counterId AS TEXT)
                     ELSE 0 END));
  SELECT RAISE(ABORT, 'There is already an open counter')
   WHERE NEW.action = 'UNCLOSE_COUNTER'
     AND EXISTS (SELECT 1 FROM cb_hd WHERE closed = 0);
  SELECT RAISE(ABORT, 'Counter is not closed')
   WHERE NEW.action = 'UNCLOSE_COUNTER'
     AND NOT EXISTS (SELECT 1 FROM cb_hd WHERE id = NEW.counterId AND COALESCE(closed, 0) <> 0);
  SELECT RAISE(ABORT, 'Counter close time has changed')
   WHERE NEW.action = 'UNCLOSE_COUNTER'
     AND NOT EXISTS (SELECT 1 FROM cb_hd
                      WHERE id = NEW.counterId
                        AND COALESCE(closedatetime, '') = COALESCE(NEW.previousCloseDateTime, ''));
  SELECT RAISE(ABORT, 'Reopened counter is not open')
   WHERE NEW.action = 'RECLOSE_COUNTER'
     AND NOT EXISTS (SELECT 1 FROM cb_hd
                      WHERE id = NEW.counterId AND COALESCE(closed, 0) = 0 AND reclose_pending = 1);
  SELECT RAISE(ABORT, 'Previous counter close time has changed')
   WHERE NEW.action = 'RECLOSE_COUNTER'
     AND (COALESCE(NEW.closeDateTime, '') = ''
          OR (NEW.usePrevious = 1
              AND NOT EXISTS (SELECT 1 FROM cb_hd
                               WHERE id = NEW.counterId AND previousclosedatetime = NEW.closeDateTime)));
END;

CREATE TRIGGER counter_unclose_apply
AFTER INSERT ON counter_unclose_log
BEGIN
  UPDATE cb_hd
     SET previousclosedatetime = COALESCE(closedatetime, ''),
         closedatetime = '',
         closed = 0,
         userIdClose = '',
         reclose_pending = 1,
         unclosedatetime = NEW.datetime,
         repost_required = CASE WHEN trim(COALESCE(postDocNo, '')) <> '' THEN 1 ELSE repost_required END,
         posted = 0,
         usc_posted = 0,
         postedOn = '',
         post_identity = CASE WHEN NEW.postIdentity <> '' THEN NEW.postIdentity ELSE post_identity END
   WHERE id = NEW.counterId AND NEW.action = 'UNCLOSE_COUNTER';
  UPDATE sl_cs
     SET usc_closed = 0, usc_userIdClose = ''
   WHERE usc_closeCb_hd_Id = NEW.counterId AND NEW.action = 'UNCLOSE_COUNTER';

  -- Re-closing also takes the bills sold while the counter was open again.
  UPDATE sl_cs
     SET usc_closeCb_hd_Id = NEW.counterId, usc_closed = 1, usc_userIdClose = NEW.authorizedBy
   WHERE NEW.action = 'RECLOSE_COUNTER'
     AND (usc_closeCb_hd_Id = NEW.counterId
          OR (COALESCE(usc_closed, 0) = 0
              AND COALESCE(usc_closeCb_hd_Id, 0) = 0
              AND docdate BETWEEN (SELECT substr(CASE WHEN COALESCE(opendatetime, '') <> '' THEN opendatetime ELSE docdate END, 1, 10)
                                     FROM cb_hd WHERE id = NEW.counterId)
                              AND substr(NEW.datetime, 1, 10)));
  UPDATE cb_hd
     SET closed = 1,
         closedatetime = NEW.closeDateTime,
         closingbalance = NEW.closingBalance,
         userIdClose = NEW.authorizedBy,
         reclose_pending = 0,
         posted = 0,
         usc_posted = 0,
         postedOn = ''
   WHERE id = NEW.counterId AND NEW.action = 'RECLOSE_COUNTER';

  INSERT INTO log_audit (datetime, userId, userName, activityType, detail, refNo, extra)
  VALUES (NEW.datetime, NEW.userId, NEW.userName, NEW.action,
          CASE NEW.action WHEN 'UNCLOSE_COUNTER' THEN 'Counter unclosed' ELSE 'Counter reclosed' END
            || ' by ' || NEW.authorizedBy
            || '; previous close: ' || NEW.previousCloseDateTime
            || '; close: ' || NEW.closeDateTime
            || '; use previous: ' || NEW.usePrevious,
          CAST(NEW.counterId AS TEXT),
          json_object('counterId', NEW.counterId,
                      'authorizedBy', NEW.authorizedBy,
                      'authorizedName', NEW.authorizedName,
                      'previousCloseDateTime', NEW.previousCloseDateTime,
                      'closeDateTime', NEW.closeDateTime,
                      'usePrevious', NEW.usePrevious));
END;

-- Center posting leases ----------------------------------------------------

CREATE TRIGGER counter_posting_closed_guard
BEFORE INSERT ON roraru_posting_lease
WHEN substr(NEW.selection, 1, 6) = 'close:'
BEGIN
  SELECT RAISE(ABORT, 'Counter is no longer closed')
   WHERE NOT EXISTS (SELECT 1 FROM cb_hd
                      WHERE id = CAST(substr(NEW.selection, 7) AS INTEGER)
                        AND COALESCE(closed, 0) <> 0);
END;

-- Queue numbers ------------------------------------------------------------

CREATE TRIGGER assign_payment_queue
AFTER UPDATE OF usc_queueNo ON sl_cs
WHEN NEW.usc_queueNo = '@next'
BEGIN
  UPDATE sl_cs
     SET usc_queueNo = printf('%04d',
           COALESCE((SELECT CASE WHEN n BETWEEN 1 AND 9999 THEN n ELSE 1 END
                       FROM (SELECT CAST(trim(VALUE, ' []') AS INTEGER) AS n
                               FROM setting_preference WHERE CODE = 'g_queueNextNumber'
                              ORDER BY rowid LIMIT 1)), 1))
   WHERE dockey = NEW.dockey;
  UPDATE setting_preference
     SET VALUE = printf('%04d',
           CASE WHEN CAST((SELECT usc_queueNo FROM sl_cs WHERE dockey = NEW.dockey) AS INTEGER) >= 9999 THEN 1
                ELSE CAST((SELECT usc_queueNo FROM sl_cs WHERE dockey = NEW.dockey) AS INTEGER) + 1 END)
   WHERE CODE = 'g_queueNextNumber';
END;

-- Settings kept consistent -------------------------------------------------

CREATE TRIGGER pos_qoh_display_0
AFTER INSERT ON setting_preference
WHEN NEW.CODE IN ('g_blockSalesOverQoh', 'g_showQohOnScan')
BEGIN
  UPDATE setting_preference SET VALUE = '1'
   WHERE CODE = 'g_showQohOnScan' AND VALUE IS NOT '1'
     AND (SELECT trim(VALUE, ' []') FROM setting_preference
           WHERE CODE = 'g_blockSalesOverQoh' ORDER BY rowid LIMIT 1) = '1';
END;

CREATE TRIGGER pos_qoh_display_1
AFTER UPDATE OF VALUE ON setting_preference
WHEN NEW.CODE IN ('g_blockSalesOverQoh', 'g_showQohOnScan')
BEGIN
  UPDATE setting_preference SET VALUE = '1'
   WHERE CODE = 'g_showQohOnScan' AND VALUE IS NOT '1'
     AND (SELECT trim(VALUE, ' []') FROM setting_preference
           WHERE CODE = 'g_blockSalesOverQoh' ORDER BY rowid LIMIT 1) = '1';
END;

-- Stand-alone mode (g_ardenoaccDatabaseIn "7") keeps its own stock and does
-- not sync with or read directly from the accounting database.
CREATE TRIGGER stand_alone_settings_0
AFTER INSERT ON setting_preference
WHEN lower(NEW.CODE) IN ('g_ardenoaccdatabasein', 'g_usesync', 'g_usedirectread')
BEGIN
  UPDATE setting_preference SET VALUE = '2'
   WHERE CODE = 'g_useSync' COLLATE NOCASE AND VALUE IS NOT '2'
     AND COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                    WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7';
  UPDATE setting_preference
     SET VALUE = CASE WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                                      WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
                        OR COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                                      WHERE CODE = 'g_useSync' COLLATE NOCASE ORDER BY rowid LIMIT 1), '2') = '1'
                      THEN '0' ELSE '1' END
   WHERE CODE = 'g_useDirectRead' COLLATE NOCASE;
END;

CREATE TRIGGER stand_alone_settings_1
AFTER UPDATE OF VALUE, CODE ON setting_preference
WHEN lower(NEW.CODE) IN ('g_ardenoaccdatabasein', 'g_usesync', 'g_usedirectread')
BEGIN
  UPDATE setting_preference SET VALUE = '2'
   WHERE CODE = 'g_useSync' COLLATE NOCASE AND VALUE IS NOT '2'
     AND COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                    WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7';
  UPDATE setting_preference
     SET VALUE = CASE WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                                      WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
                        OR COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                                      WHERE CODE = 'g_useSync' COLLATE NOCASE ORDER BY rowid LIMIT 1), '2') = '1'
                      THEN '0' ELSE '1' END
   WHERE CODE = 'g_useDirectRead' COLLATE NOCASE;
END;

-- Stand-alone inventory ----------------------------------------------------
--
-- Stock lives in st_tr rows keyed by (doctype, dockey, dtlkey); st_item.qoh is
-- the sum of the item's uncancelled rows. A bill line's item is the first
-- stock-controlled st_item row with the same code: same storage type first,
-- then equal, then equal ignoring case. Its location is its own, else the
-- default location, else "----"; its stock quantity is sqty, else qty times
-- the line's rate, else qty times the rate of the item's unit, else qty.

CREATE TRIGGER standalone_inventory_initialize_0
AFTER INSERT ON setting_preference
WHEN lower(NEW.CODE) = 'g_ardenoaccdatabasein'
 AND trim(NEW.VALUE, ' []') = '7'
 AND NOT EXISTS (SELECT 1 FROM stand_alone_inventory_state)
BEGIN
  INSERT OR IGNORE INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'OPEN', 0, i.rowid, i.code,
         COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----'),
         '', '0001-01-01', 'OPENING', i.qoh, '', 0, 'Opening local inventory', '', 0
    FROM st_item i
   WHERE i.code IS NOT NULL AND COALESCE(i.qoh, 0) <> 0;

  -- What existing bills already took from qoh must not be taken twice.
  INSERT OR IGNORE INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'BASE', x.dockey, x.dtlkey, x.code, x.location, '', '0001-01-01', 'OPENING', x.qty, '', 0, 'Existing bill opening offset', '', 0
    FROM (SELECT d.dockey, d.dtlkey,
                 COALESCE(
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND typeof(i.code) = typeof(d.itemcode) AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode COLLATE NOCASE AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1)) AS code,
                 CASE WHEN trim(COALESCE(d.location, '')) <> '' THEN d.location
                      ELSE COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----') END AS location,
                 COALESCE(d.sqty, d.qty * d.rate,
                          d.qty * (SELECT u.rate FROM st_item_uom u
                                    WHERE u.code = d.itemcode COLLATE NOCASE AND u.uom = d.uom COLLATE NOCASE
                                    ORDER BY u.id LIMIT 1),
                          d.qty, 0) AS qty
            FROM sl_csdtl d JOIN sl_cs h ON h.dockey = d.dockey
           WHERE COALESCE(h.cancelled, 0) = 0 AND COALESCE(h.usc_isSalesOrder, 0) = 0) x
   WHERE x.code IS NOT NULL;

  INSERT OR IGNORE INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'CS', x.dockey, x.dtlkey, x.code, x.location, x.batch, x.docdate, x.docno, -x.qty, x.uom, x.unitcost, x.description, x.project, x.cancelled
    FROM (SELECT d.dockey, d.dtlkey,
                 COALESCE(
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND typeof(i.code) = typeof(d.itemcode) AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode COLLATE NOCASE AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1)) AS code,
                 CASE WHEN trim(COALESCE(d.location, '')) <> '' THEN d.location
                      ELSE COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----') END AS location,
                 COALESCE(d.batch, '') AS batch, h.docdate, h.docno,
                 COALESCE(d.sqty, d.qty * d.rate,
                          d.qty * (SELECT u.rate FROM st_item_uom u
                                    WHERE u.code = d.itemcode COLLATE NOCASE AND u.uom = d.uom COLLATE NOCASE
                                    ORDER BY u.id LIMIT 1),
                          d.qty, 0) AS qty,
                 COALESCE(d.uom, '') AS uom, COALESCE(d.usc_refcost, 0) AS unitcost,
                 COALESCE(d.description, '') AS description, COALESCE(d.project, '') AS project,
                 CASE WHEN COALESCE(h.cancelled, 0) <> 0 OR COALESCE(h.usc_isSalesOrder, 0) <> 0 THEN 1 ELSE 0 END AS cancelled
            FROM sl_csdtl d JOIN sl_cs h ON h.dockey = d.dockey) x
   WHERE x.code IS NOT NULL;

  INSERT OR IGNORE INTO stand_alone_inventory_state (id) VALUES (1);
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = st_item.code AND t.cancelled = 0);
END;

CREATE TRIGGER standalone_inventory_initialize_1
AFTER UPDATE OF VALUE ON setting_preference
WHEN lower(NEW.CODE) = 'g_ardenoaccdatabasein'
 AND trim(NEW.VALUE, ' []') = '7'
 AND NOT EXISTS (SELECT 1 FROM stand_alone_inventory_state)
BEGIN
  INSERT OR IGNORE INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'OPEN', 0, i.rowid, i.code,
         COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----'),
         '', '0001-01-01', 'OPENING', i.qoh, '', 0, 'Opening local inventory', '', 0
    FROM st_item i
   WHERE i.code IS NOT NULL AND COALESCE(i.qoh, 0) <> 0;

  INSERT OR IGNORE INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'BASE', x.dockey, x.dtlkey, x.code, x.location, '', '0001-01-01', 'OPENING', x.qty, '', 0, 'Existing bill opening offset', '', 0
    FROM (SELECT d.dockey, d.dtlkey,
                 COALESCE(
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND typeof(i.code) = typeof(d.itemcode) AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode COLLATE NOCASE AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1)) AS code,
                 CASE WHEN trim(COALESCE(d.location, '')) <> '' THEN d.location
                      ELSE COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----') END AS location,
                 COALESCE(d.sqty, d.qty * d.rate,
                          d.qty * (SELECT u.rate FROM st_item_uom u
                                    WHERE u.code = d.itemcode COLLATE NOCASE AND u.uom = d.uom COLLATE NOCASE
                                    ORDER BY u.id LIMIT 1),
                          d.qty, 0) AS qty
            FROM sl_csdtl d JOIN sl_cs h ON h.dockey = d.dockey
           WHERE COALESCE(h.cancelled, 0) = 0 AND COALESCE(h.usc_isSalesOrder, 0) = 0) x
   WHERE x.code IS NOT NULL;

  INSERT OR IGNORE INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'CS', x.dockey, x.dtlkey, x.code, x.location, x.batch, x.docdate, x.docno, -x.qty, x.uom, x.unitcost, x.description, x.project, x.cancelled
    FROM (SELECT d.dockey, d.dtlkey,
                 COALESCE(
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND typeof(i.code) = typeof(d.itemcode) AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = d.itemcode COLLATE NOCASE AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1)) AS code,
                 CASE WHEN trim(COALESCE(d.location, '')) <> '' THEN d.location
                      ELSE COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----') END AS location,
                 COALESCE(d.batch, '') AS batch, h.docdate, h.docno,
                 COALESCE(d.sqty, d.qty * d.rate,
                          d.qty * (SELECT u.rate FROM st_item_uom u
                                    WHERE u.code = d.itemcode COLLATE NOCASE AND u.uom = d.uom COLLATE NOCASE
                                    ORDER BY u.id LIMIT 1),
                          d.qty, 0) AS qty,
                 COALESCE(d.uom, '') AS uom, COALESCE(d.usc_refcost, 0) AS unitcost,
                 COALESCE(d.description, '') AS description, COALESCE(d.project, '') AS project,
                 CASE WHEN COALESCE(h.cancelled, 0) <> 0 OR COALESCE(h.usc_isSalesOrder, 0) <> 0 THEN 1 ELSE 0 END AS cancelled
            FROM sl_csdtl d JOIN sl_cs h ON h.dockey = d.dockey) x
   WHERE x.code IS NOT NULL;

  INSERT OR IGNORE INTO stand_alone_inventory_state (id) VALUES (1);
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = st_item.code AND t.cancelled = 0);
END;

CREATE TRIGGER standalone_inventory_sale_0
AFTER INSERT ON sl_csdtl
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
  OR EXISTS (SELECT 1 FROM st_tr WHERE doctype = 'CS' AND dockey = NEW.dockey AND dtlkey = NEW.dtlkey)
BEGIN
  INSERT INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'CS', NEW.dockey, NEW.dtlkey, r.code,
         CASE WHEN trim(COALESCE(NEW.location, '')) <> '' THEN NEW.location
              ELSE COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----') END,
         COALESCE(NEW.batch, ''), h.docdate, h.docno,
         -COALESCE(NEW.sqty, NEW.qty * NEW.rate,
                   NEW.qty * (SELECT u.rate FROM st_item_uom u
                               WHERE u.code = NEW.itemcode COLLATE NOCASE AND u.uom = NEW.uom COLLATE NOCASE
                               ORDER BY u.id LIMIT 1),
                   NEW.qty, 0),
         COALESCE(NEW.uom, ''), COALESCE(NEW.usc_refcost, 0), COALESCE(NEW.description, ''), COALESCE(NEW.project, ''),
         CASE WHEN COALESCE(h.cancelled, 0) <> 0 OR COALESCE(h.usc_isSalesOrder, 0) <> 0 THEN 1 ELSE 0 END
    FROM (SELECT COALESCE(
                   (SELECT i.code FROM st_item i WHERE i.code = NEW.itemcode AND typeof(i.code) = typeof(NEW.itemcode) AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = NEW.itemcode AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = NEW.itemcode COLLATE NOCASE AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1)) AS code) r
    LEFT JOIN sl_cs h ON h.dockey = NEW.dockey
   WHERE r.code IS NOT NULL
  ON CONFLICT (doctype, dockey, dtlkey) DO UPDATE
     SET itemcode = excluded.itemcode, location = excluded.location, batch = excluded.batch,
         docdate = excluded.docdate, docno = excluded.docno, qty = excluded.qty, uom = excluded.uom,
         unitcost = excluded.unitcost, description = excluded.description, project = excluded.project,
         cancelled = excluded.cancelled;
  DELETE FROM st_tr
   WHERE doctype = 'CS' AND dockey = NEW.dockey AND dtlkey = NEW.dtlkey
     AND NOT EXISTS (SELECT 1 FROM st_item i
                      WHERE i.code = NEW.itemcode COLLATE NOCASE
                        AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL));
END;

CREATE TRIGGER standalone_inventory_sale_1
AFTER UPDATE ON sl_csdtl
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
  OR EXISTS (SELECT 1 FROM st_tr WHERE doctype = 'CS' AND dockey = NEW.dockey AND dtlkey = NEW.dtlkey)
BEGIN
  INSERT INTO st_tr (doctype, dockey, dtlkey, itemcode, location, batch, docdate, docno, qty, uom, unitcost, description, project, cancelled)
  SELECT 'CS', NEW.dockey, NEW.dtlkey, r.code,
         CASE WHEN trim(COALESCE(NEW.location, '')) <> '' THEN NEW.location
              ELSE COALESCE(NULLIF((SELECT trim(VALUE, ' []') FROM setting_preference WHERE CODE = 'g_location' COLLATE NOCASE ORDER BY rowid LIMIT 1), ''), '----') END,
         COALESCE(NEW.batch, ''), h.docdate, h.docno,
         -COALESCE(NEW.sqty, NEW.qty * NEW.rate,
                   NEW.qty * (SELECT u.rate FROM st_item_uom u
                               WHERE u.code = NEW.itemcode COLLATE NOCASE AND u.uom = NEW.uom COLLATE NOCASE
                               ORDER BY u.id LIMIT 1),
                   NEW.qty, 0),
         COALESCE(NEW.uom, ''), COALESCE(NEW.usc_refcost, 0), COALESCE(NEW.description, ''), COALESCE(NEW.project, ''),
         CASE WHEN COALESCE(h.cancelled, 0) <> 0 OR COALESCE(h.usc_isSalesOrder, 0) <> 0 THEN 1 ELSE 0 END
    FROM (SELECT COALESCE(
                   (SELECT i.code FROM st_item i WHERE i.code = NEW.itemcode AND typeof(i.code) = typeof(NEW.itemcode) AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = NEW.itemcode AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1),
                   (SELECT i.code FROM st_item i WHERE i.code = NEW.itemcode COLLATE NOCASE AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL) ORDER BY i.rowid LIMIT 1)) AS code) r
    LEFT JOIN sl_cs h ON h.dockey = NEW.dockey
   WHERE r.code IS NOT NULL
  ON CONFLICT (doctype, dockey, dtlkey) DO UPDATE
     SET itemcode = excluded.itemcode, location = excluded.location, batch = excluded.batch,
         docdate = excluded.docdate, docno = excluded.docno, qty = excluded.qty, uom = excluded.uom,
         unitcost = excluded.unitcost, description = excluded.description, project = excluded.project,
         cancelled = excluded.cancelled;
  DELETE FROM st_tr
   WHERE doctype = 'CS' AND dockey = NEW.dockey AND dtlkey = NEW.dtlkey
     AND NOT EXISTS (SELECT 1 FROM st_item i
                      WHERE i.code = NEW.itemcode COLLATE NOCASE
                        AND (i.stockcontrol = 1 OR i.stockcontrol IS NULL));
END;

CREATE TRIGGER standalone_inventory_sale_delete
AFTER DELETE ON sl_csdtl
BEGIN
  DELETE FROM st_tr WHERE doctype = 'CS' AND dockey = OLD.dockey AND dtlkey = OLD.dtlkey;
END;

CREATE TRIGGER standalone_inventory_bill_insert
AFTER INSERT ON sl_cs
BEGIN
  UPDATE st_tr
     SET docdate = NEW.docdate, docno = NEW.docno,
         cancelled = CASE WHEN COALESCE(NEW.cancelled, 0) <> 0 OR COALESCE(NEW.usc_isSalesOrder, 0) <> 0 THEN 1 ELSE 0 END
   WHERE doctype = 'CS' AND dockey = NEW.dockey;
END;

CREATE TRIGGER standalone_inventory_bill_update
AFTER UPDATE OF cancelled, docdate, docno, usc_isSalesOrder ON sl_cs
BEGIN
  UPDATE st_tr
     SET docdate = NEW.docdate, docno = NEW.docno,
         cancelled = CASE WHEN COALESCE(NEW.cancelled, 0) <> 0 OR COALESCE(NEW.usc_isSalesOrder, 0) <> 0 THEN 1 ELSE 0 END
   WHERE doctype = 'CS' AND dockey = NEW.dockey;
END;

CREATE TRIGGER standalone_inventory_bill_delete
AFTER DELETE ON sl_cs
BEGIN
  UPDATE st_tr SET cancelled = 1 WHERE doctype = 'CS' AND dockey = OLD.dockey;
END;

CREATE TRIGGER standalone_inventory_qoh_0
AFTER INSERT ON st_tr
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
 AND EXISTS (SELECT 1 FROM stand_alone_inventory_state)
BEGIN
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = st_item.code AND t.cancelled = 0)
   WHERE code = NEW.itemcode COLLATE NOCASE;
END;

CREATE TRIGGER standalone_inventory_qoh_1
AFTER UPDATE ON st_tr
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
 AND EXISTS (SELECT 1 FROM stand_alone_inventory_state)
BEGIN
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = st_item.code AND t.cancelled = 0)
   WHERE code = NEW.itemcode COLLATE NOCASE;
  -- A separate statement: SQLite 3.40 turns "a = x COLLATE NOCASE OR a = y
  -- COLLATE NOCASE" into an IN list that drops the collation.
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = st_item.code AND t.cancelled = 0)
   WHERE code = OLD.itemcode COLLATE NOCASE;
END;

CREATE TRIGGER standalone_inventory_qoh_2
AFTER DELETE ON st_tr
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
 AND EXISTS (SELECT 1 FROM stand_alone_inventory_state)
BEGIN
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = st_item.code AND t.cancelled = 0)
   WHERE code = OLD.itemcode COLLATE NOCASE;
END;

CREATE TRIGGER standalone_inventory_item_qoh_0
AFTER INSERT ON st_item
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
 AND EXISTS (SELECT 1 FROM stand_alone_inventory_state)
 AND NEW.qoh IS NOT (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = NEW.code AND t.cancelled = 0)
BEGIN
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = NEW.code AND t.cancelled = 0)
   WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER standalone_inventory_item_qoh_1
AFTER UPDATE OF qoh ON st_item
WHEN COALESCE((SELECT trim(VALUE, ' []') FROM setting_preference
                WHERE CODE = 'g_ardenoaccDatabaseIn' COLLATE NOCASE ORDER BY rowid LIMIT 1), '1') = '7'
 AND EXISTS (SELECT 1 FROM stand_alone_inventory_state)
 AND NEW.qoh IS NOT (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = NEW.code AND t.cancelled = 0)
BEGIN
  UPDATE st_item
     SET qoh = (SELECT COALESCE(SUM(t.qty), 0) FROM st_tr t WHERE t.itemcode = NEW.code AND t.cancelled = 0)
   WHERE rowid = NEW.rowid;
END;

-- Members --------------------------------------------------------------------

CREATE TRIGGER member_birthday_discount_once_per_year
BEFORE INSERT ON sl_csdtl
WHEN NEW.itemcode = '-D' AND NEW.amount < 0
 AND (substr(NEW.description, 1, 18) = 'Birthday Discount '
      OR substr(NEW.description, 1, 24) = 'Birthday Month Discount ')
BEGIN
  SELECT RAISE(ABORT, 'Birthday discount already used this year')
   WHERE EXISTS (
     SELECT 1
       FROM sl_cs nb
       JOIN sl_cs h ON h.dockey <> nb.dockey
                   AND COALESCE(h.cancelled, 0) = 0
                   AND upper(trim(h.code)) = upper(trim(nb.code))
                   AND substr(h.docdate, 1, 4) = substr(nb.docdate, 1, 4)
       JOIN sl_csdtl d ON d.dockey = h.dockey
      WHERE nb.dockey = NEW.dockey
        AND d.itemcode = '-D' AND d.amount < 0
        AND (substr(d.description, 1, 18) = 'Birthday Discount '
             OR substr(d.description, 1, 24) = 'Birthday Month Discount '));
END;

-- Bill lines -----------------------------------------------------------------

CREATE TRIGGER sl_csdtl_promoter_delete
AFTER DELETE ON sl_csdtl
BEGIN
  DELETE FROM sl_csdtl_promoter WHERE dtlkey = OLD.dtlkey;
END;

-- Quotations -----------------------------------------------------------------

CREATE TRIGGER sl_qt_initial_draft
AFTER INSERT ON sl_qt
BEGIN
  INSERT INTO sl_qt_status_log (quotation_key, status, event_time, cashier)
  VALUES (NEW.dockey, 'Draft',
          COALESCE(CASE WHEN json_valid(NEW.payload) AND json_type(NEW.payload) = 'object'
                        THEN NULLIF(json_extract(NEW.payload, '$.quotationCreatedAt'), '') END,
                   strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
          COALESCE(CASE WHEN json_valid(NEW.payload) AND json_type(NEW.payload) = 'object'
                        THEN json_extract(NEW.payload, '$.quotationCreatedCashier') END, ''));
END;

CREATE TRIGGER sl_qt_save_numbering
AFTER INSERT ON sl_qt
WHEN json_valid(NEW.payload)
 AND json_type(NEW.payload) = 'object'
 AND json_type(NEW.payload, '$.quotationNumbering') = 'object'
BEGIN
  SELECT RAISE(ABORT, 'Quotation next number is invalid')
   WHERE json_type(NEW.payload, '$.quotationNumbering.number') IS NOT 'integer'
      OR json_extract(NEW.payload, '$.quotationNumbering.number') NOT BETWEEN 1 AND 9007199254740991;
  INSERT OR REPLACE INTO numbering (typeno, nextno)
  SELECT json_extract(NEW.payload, '$.quotationNumbering.key'), json_extract(NEW.payload, '$.quotationNumbering.number')
   WHERE COALESCE(json_extract(NEW.payload, '$.quotationNumbering.key'), '') <> '';
END;

-- A quotation that is being posted (for at most ten minutes) or was posted is
-- frozen; posted ones may be edited when the shop allows it.
CREATE TRIGGER sl_qt_post_guard_update
BEFORE UPDATE ON sl_qt
BEGIN
  SELECT RAISE(ABORT, 'Quotation is posting or already Posted. Editing is disabled.')
   WHERE EXISTS (
     SELECT 1 FROM sl_qt_post p
      WHERE p.dockey = OLD.dockey
        AND ((p.posting = 1 AND julianday(p.started_at) > julianday('now', '-10 minutes'))
             OR (p.posted_at <> ''
                 AND COALESCE((SELECT VALUE FROM setting_preference
                                WHERE CODE = 'g_quotationAllowEditPosted' ORDER BY rowid LIMIT 1), '0') IS NOT '1')));
END;

CREATE TRIGGER sl_qt_post_guard_delete
BEFORE DELETE ON sl_qt
BEGIN
  SELECT RAISE(ABORT, 'Quotation is posting or already Posted. Editing is disabled.')
   WHERE EXISTS (
     SELECT 1 FROM sl_qt_post p
      WHERE p.dockey = OLD.dockey
        AND ((p.posting = 1 AND julianday(p.started_at) > julianday('now', '-10 minutes'))
             OR (p.posted_at <> ''
                 AND COALESCE((SELECT VALUE FROM setting_preference
                                WHERE CODE = 'g_quotationAllowEditPosted' ORDER BY rowid LIMIT 1), '0') IS NOT '1')));
END;

CREATE TRIGGER sl_qt_protect_logged_delete
BEFORE DELETE ON sl_qt
BEGIN
  SELECT RAISE(ABORT, 'Cannot delete a quotation with status logs')
   WHERE EXISTS (SELECT 1 FROM sl_qt_status_log WHERE quotation_key = OLD.dockey);
END;

CREATE TRIGGER sl_qt_delete_status_log
AFTER DELETE ON sl_qt
BEGIN
  DELETE FROM sl_qt_status_log WHERE quotation_key = OLD.dockey;
END;

CREATE TRIGGER sl_qt_post_cleanup
AFTER DELETE ON sl_qt
BEGIN
  DELETE FROM sl_qt_post WHERE dockey = OLD.dockey;
END;

-- Welcome pages --------------------------------------------------------------

CREATE TRIGGER protect_pos_me_welcome_default_delete
BEFORE DELETE ON pos_me_welcome
WHEN OLD.is_default = 1
BEGIN
  SELECT RAISE(ABORT, 'Default Page cannot be removed');
END;

CREATE TRIGGER protect_pos_me_welcome_default_flag
BEFORE UPDATE OF is_default ON pos_me_welcome
WHEN OLD.is_default = 1 AND COALESCE(NEW.is_default, 0) <> 1
BEGIN
  SELECT RAISE(ABORT, 'Default Page must remain the default');
END;

-- Rights ---------------------------------------------------------------------

-- A user in a rights group takes the group's rights (see effective_user_right);
-- rows of his own would be dead weight, so they are dropped on the way in.
CREATE TRIGGER grouped_user_no_own_rights
BEFORE INSERT ON user_right
WHEN EXISTS (SELECT 1 FROM users u
              WHERE CASE WHEN COALESCE(u.useruuid, '') <> '' THEN u.useruuid ELSE CAST(u.id AS TEXT) END = NEW.useruuid
                AND COALESCE(u.userRightGroup, '') <> '')
BEGIN
  SELECT RAISE(IGNORE);
END;
