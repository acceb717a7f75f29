const char* keys = "DELETE FROM t WHERE k IN (SELECT value FROM json_each(?))";
const char* more = "SELECT json_extract(?, '$.a')";
