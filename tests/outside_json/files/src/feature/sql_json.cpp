// The total, taken out of the answer by the database.
const char* total = "SELECT json_extract(?, '$.total') FROM dual";
const char* lines =  // a raw string, on a later line of the file
    R"(SELECT value FROM json_each(?1))";
const char* name = "SELECT answer ->> '$.name', answer->'$.lines', answer -> 0, answer->>?2 FROM answers";
const char* shape = "SELECT JSONB(?), json(?)";
const char* split = "SELECT json_"
                    "extract(?, '$.a')";
