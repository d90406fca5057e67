module ZUB
  # Remote hot reload for production builds. Not active yet: no client is
  # ever started.
  unless const_defined?(:RemoteHotloadClientWrapper)
    class RemoteHotloadClientWrapper
      attr_reader :client

      def initialize(runtime)
        @runtime = runtime
        @client = nil
      end

      def start; end
      def tick; end
    end
  end
end
